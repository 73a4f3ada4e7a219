// SPDX-License-Identifier: MIT
#pragma once
// Internal: the device-independent bitmap (DIB) stored in BMP files and in the bitmap
// entries of ICO files: an information header, optional colour masks, a palette and the
// pixel rows (plus, in icons, a 1-bit AND mask).
//
// Reading:
//     Dib dib(bytes, {.pixel_offset = n});      // parses the header, decodes nothing
//     dib.info().width, .height, .mode ...      // known before any pixel is decoded
//     Image image = dib.decode();               // pixels, palette and metadata
//
// Icon entries (the ICO codec):
//     Dib dib(entry_bytes, {.icon = true, .format = "ICO"});
//     Image rgba = dib.decode();                // always "RGBA"
// With `icon`, the header's height counts the colour (XOR) rows plus the AND mask rows, so
// info().height is half the stored field, and a 1-bit AND mask (rows padded to 4 bytes, same
// row order) follows the colour rows. Alpha: 1, 2, 4, 8, 16 and 24-bit entries take it from the
// AND mask (bit 1 = transparent); 32-bit entries use their own alpha byte, or the AND mask
// when every alpha byte is 0. The AND mask must be present whenever it is used. Compressed
// icon bitmaps (RLE, JPEG, PNG) are refused.
//
// Writing:
//     DibWriter w(image, {.dpi = ...});         // checks the mode, plans the layout
//     w.header_bytes(), w.total_bytes();        // for a container's own header
//     w.write(out);                             // header, masks, palette, rows[, AND mask]
//
// The bytes given to Dib must outlive it: it keeps a view, not a copy.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "raster/codecs/codec.h"
#include "plume/image.h"
#include "plume/metadata.h"

namespace plume {

enum class DibCompression { Raw, Rle8, Rle4, Rle24, Bitfields, Jpeg, Png };

// The "compression" metadata word: "raw", "rle8", "rle4", "rle24", "bitfields", "jpeg", "png".
std::string_view dib_compression_name(DibCompression compression);

struct DibOptions {
    // Treat the bitmap as an icon entry (see above).
    bool icon = false;
    // Where the pixel rows start, counted from the start of the information header (a BMP
    // file's pixel offset minus its 14-byte file header). Without it the rows follow the
    // palette directly. With it, bytes between the palette and the rows are skipped, and a
    // palette that would run into the rows is cut short.
    std::optional<std::size_t> pixel_offset{};
    // Names the container in error messages ("BMP data ends early").
    const char* format = "BMP";
};

struct DibInfo {
    int header_size = 0;  // 12 (OS/2 1.x), 16 or 64 (OS/2 2.x), 40, 52, 56, 108 or 124
    int width = 0;
    int height = 0;         // pixel rows of the image (for icons: without the AND mask)
    bool top_down = false;  // rows stored top row first (negative height field)
    int bit_count = 0;      // 1, 2, 4, 8, 16, 24, 32 or 64 (0 for JPEG and PNG data)
    DibCompression compression = DibCompression::Raw;
    // The mode decode() produces: "P" up to 8 bits per pixel, except "L" for 8 bits with
    // the 256 greys 0..255 in order as palette (how "L" is written); "RGB" for 16, 24 and 32
    // bits; "RGBA" for 16, 32 and 64 bits with an alpha channel that is not 0 everywhere;
    // always "RGBA" for icons. Meaningless for JPEG and PNG data.
    Mode mode = Mode::RGB;
    std::optional<RealPair> dpi;  // from pixels per metre; absent when not positive
    int palette_size = 0;         // colours read from the stored palette (at most 256)
};

// A parsed DIB over borrowed bytes, which start at the information header.
class Dib {
public:
    // Reads and checks the header, masks and palette, and the pixel array's bounds for
    // uncompressed data. Refuses sizes over kMaxPixels before anything large is allocated.
    // For 16, 32 and 64-bit data with an alpha channel, it looks at the alpha samples to
    // settle the mode. Throws Error.
    Dib(std::span<const std::uint8_t> bytes, DibOptions options = {});

    const DibInfo& info() const { return info_; }

    // Decodes the pixels. The image carries "compression", "dpi" when known, and an embedded
    // ICC profile as "icc_profile". Pixels an RLE delta or early end skips are palette index
    // 0 ("P") or black ("RGB"). Pixel data that ends before the last row: Error ("... data
    // ends early"). Throws Error for JPEG and PNG data: see embedded_data().
    Image decode() const;
    // The metadata decode() gives, from the header alone.
    Metadata metadata() const;

    // The JPEG or PNG stream of a bitmap whose compression says so (empty otherwise).
    std::span<const std::uint8_t> embedded_data() const;

private:
    [[noreturn]] void fail(const std::string& what) const;
    [[noreturn]] void ends_early() const;
    struct HeaderFields;
    // parse_header's steps, in order.
    void parse_header();
    HeaderFields read_fields();
    void set_size(const HeaderFields& fields);
    int read_compression(std::uint32_t code);
    std::uint64_t read_masks(int masks_needed);
    void read_palette(std::uint64_t palette_at, std::uint32_t colors_used);
    void locate_pixels(std::uint32_t image_size);
    void find_icc_profile();
    void settle_mode();
    bool any_alpha_sample() const;
    void decode_raw(Image& out) const;
    void decode_rle(Image& out) const;
    void apply_and_mask(Image& rgba) const;

    std::span<const std::uint8_t> bytes_;
    DibOptions options_;
    DibInfo info_;
    bool os2_ = false;          // OS/2 1.x or 2.x header
    std::uint32_t masks_[4]{};  // red, green, blue, alpha
    bool has_alpha_mask_ = false;
    std::vector<Rgba> palette_;
    std::size_t pixels_at_ = 0;   // offset of the pixel data in bytes_
    std::size_t stride_ = 0;      // bytes per stored row (uncompressed)
    std::size_t data_size_ = 0;   // bytes of compressed data (RLE, JPEG, PNG)
    std::size_t mask_at_ = 0;     // icons: offset of the AND mask
    bool use_own_alpha_ = false;  // 16/32/64 bits: the alpha channel counts
    bool grey_ = false;           // 8 bits with the identity grey palette: "L"
    std::size_t icc_at_ = 0, icc_size_ = 0;
};

struct DibWriteOptions {
    // Write an icon entry: BITMAPINFOHEADER with the doubled height, then the AND mask
    // (bit 1 where alpha is 0; all 0 for modes without alpha). "RGBA" is written as 32-bit
    // BI_RGB with its alpha byte, the form every icon reader understands.
    bool icon = false;
    std::optional<RealPair> dpi{};  // written as pixels per metre, rounded
    const char* format = "BMP";   // names the container in error messages
};

// Writes one image as a DIB. Modes: "1" (1 bit, black and white palette), "L" (8 bits, grey
// palette), "P" (8 bits, its palette without alpha), "RGB" (24 bits), "RGBA" (32 bits; a
// BITMAPV5HEADER with BI_BITFIELDS and an alpha mask, or for icons as said above). Rows go
// bottom-up, each padded to 4 bytes.
class DibWriter {
public:
    // Throws Error (via throw_unsupported_mode) for any other mode. The image must outlive
    // the writer.
    DibWriter(const Image& image, DibWriteOptions options = {});

    // Bytes before the pixel rows: information header, masks and palette.
    std::size_t header_bytes() const { return header_.size(); }
    // Every byte write() produces.
    std::size_t total_bytes() const;
    void write(Output& out) const;

private:
    const Image& image_;
    DibWriteOptions options_;
    int bits_ = 0;
    std::size_t stride_ = 0;
    std::size_t mask_stride_ = 0;
    std::vector<std::uint8_t> header_;
};

}  // namespace plume
