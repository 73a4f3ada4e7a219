// SPDX-License-Identifier: MIT
#pragma once
// Image: a raster image value. Copies share their pixel storage until one side writes
// (copy on write), so keeping many history states of a large photo costs no pixel copies.
// An image set aside (raster/aside.h) may hold its pixels as a quarter turn or flip of
// another image's, or compressed; every pixel accessor makes them real first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plume/metadata.h"
#include "plume/mode.h"

namespace plume {

namespace detail {
struct ImageAccess;
}

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Palette of a "P" image: up to 256 entries. Alpha below 255 on an entry makes it
// (partly) transparent; a single fully transparent entry is a "transparent index".
struct Palette {
    std::vector<Rgba> colors;

    bool has_alpha() const;                      // any entry with alpha < 255
    std::optional<int> transparent_index() const;  // first entry with alpha 0, if any
    friend bool operator==(const Palette&, const Palette&) = default;
};

class Image {
public:
    // An empty 0x0 "L" image.
    Image();
    // A zero-filled image. Throws Error when the size exceeds kMaxPixels or is negative.
    Image(Mode mode, int width, int height);
    // Same, but the pixels are left uninitialised (for operations that write every pixel).
    static Image uninitialized(Mode mode, int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    Mode mode() const { return mode_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    std::size_t pixel_bytes() const { return bytes_per_pixel(mode_); }
    std::size_t row_bytes() const { return static_cast<std::size_t>(width_) * pixel_bytes(); }
    std::size_t byte_size() const { return row_bytes() * static_cast<std::size_t>(height_); }

    // Rows are packed with no padding: row y starts at data() + y * row_bytes().
    // Pixels set aside are made real here, once, safely from any number of threads.
    const std::uint8_t* data() const { return pixels_ ? pixels_.get() : view_ ? realize() : nullptr; }
    const std::uint8_t* row(int y) const { return data() + static_cast<std::size_t>(y) * row_bytes(); }
    // Writable access detaches the pixels first when another copy shares them.
    std::uint8_t* mutable_data();
    std::uint8_t* mutable_row(int y) { return mutable_data() + static_cast<std::size_t>(y) * row_bytes(); }
    // Whether two images share the same pixel storage (no copy has happened yet).
    bool shares_pixels_with(const Image& other) const { return pixels_ && pixels_ == other.pixels_; }

    // Format name ("PNG", "JPEG", ...) of an image decoded from a file; empty otherwise.
    const std::string& format() const { return format_; }
    void set_format(std::string name) { format_ = std::move(name); }

    Metadata& info() { return info_; }
    const Metadata& info() const { return info_; }

    // Palette of a "P" image (nullptr for other modes or when none was set).
    const Palette* palette() const { return palette_.get(); }
    void set_palette(Palette palette);

    // An independent copy: same pixels, palette and metadata, no format name.
    Image copy() const;

    // Same mode, size, palette and pixel bytes (metadata and format are not compared).
    bool same_pixels(const Image& other) const;

private:
    friend struct detail::ImageAccess;
    struct View;  // pixels seen through a turn of a shared source (aside.cpp)

    Image(Mode mode, int width, int height, bool zero);
    const std::uint8_t* realize() const;

    int width_ = 0;
    int height_ = 0;
    Mode mode_ = Mode::L;
    std::shared_ptr<std::uint8_t[]> pixels_;
    // Set when these pixels are known to equal a turn of a source kept aside; pixels_ may
    // then be empty until the first read.
    std::shared_ptr<View> view_;
    // Set by a transpose: these pixels are origin_turn_ applied to the buffer origin_ (held
    // weakly, so the source is freed as usual). Lets the history keep one buffer for both.
    std::weak_ptr<std::uint8_t[]> origin_;
    std::uint8_t origin_turn_ = 0;
    std::shared_ptr<const Palette> palette_;
    Metadata info_;
    std::string format_;
};

// Makes one pixel buffer of this many bytes ready for the next image of that size, its memory
// already the process's: a photo's first turn or flip (which needs a second buffer of the
// photo's size) then costs what the later ones do. The buffer is held until an image takes it
// or one of another large size is made; sizes under 16 MB are left alone.
void prepare_pixel_buffer(std::size_t bytes);

}  // namespace plume
