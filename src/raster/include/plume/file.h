// SPDX-License-Identifier: MIT
#pragma once
// Reading and writing image files.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "plume/image.h"

namespace plume {

class Decoder;
class RowFeed;
struct FrameInfo;
struct SaveOptions;

// An open image file. The header is read on open, so format, size and mode are known before
// any pixels are decoded; pixels are decoded on first use.
class ImageFile {
public:
    // Recognises the format from the file's content (never its name). Throws Error.
    static ImageFile open(const std::string& path);

    ImageFile(ImageFile&&) noexcept;
    ImageFile& operator=(ImageFile&&) noexcept;
    ~ImageFile();

    const std::string& path() const { return path_; }
    const std::string& format() const;  // "PNG", "JPEG", ...

    // Current frame. A plain open starts at the frame the format presents first (frame 0,
    // except ICO, which presents its largest entry first).
    int frame_index() const;
    // Moves to frame n. Returns false when there is no frame n (end of frames); throws Error
    // when the file is damaged.
    bool seek(int n);
    int width() const;
    int height() const;
    Mode mode() const;

    // Lets the next decode of the current frame produce a smaller image, at least
    // min_width x min_height, when the format can do that faster than a full decode (JPEG
    // scales by 1/2, 1/4 or 1/8 while decoding). Meant for callers that shrink the image
    // anyway; the pixels differ slightly from a full decode followed by a resize. Returns
    // whether width() and height() changed. Only before the frame is decoded.
    bool reduce(int min_width, int min_height);
    // The current frame's metadata, read from the headers without decoding the pixels where
    // the format allows (JPEG, PNG, GIF, TIFF, BMP); else the decoded frame's.
    Metadata info();

    // The current frame, decoded on first use: carries the format name and metadata.
    const Image& image();
    // An independent copy of the current frame (no format name).
    Image copy_frame();

    // Whether the current frame can be read row by row: its format decodes top to bottom
    // (JPEG; PNG that is neither interlaced nor a palette picture). False once it is decoded.
    bool reads_rows() const;
    // Whether save_in_bands can write the current frame to path: the frame reads rows and the
    // target format (from options or the path, as save() chooses it) encodes from rows.
    bool can_save_in_bands(const std::string& path, const SaveOptions& options) const;
    // Writes the current frame to path with info as its metadata, as save() would write
    // image() with that metadata, without ever holding the whole frame: a second thread
    // decodes bands of rows while this one encodes them, so a conversion that changes no
    // pixel costs a few bands of memory and about the longer of decoding and encoding in
    // time. With size, the frame is resized to it on the way, as resize() would (this thread
    // resizes the rows as they come, holding a window of them). Atomic as save() is. Throws
    // Error; only where can_save_in_bands says yes.
    void save_in_bands(const std::string& path, const Metadata& info, const SaveOptions& options,
                       std::optional<std::pair<int, int>> size = std::nullopt);
    // Whether the current frame is stored as 8-bit YCbCr 4:2:0, as JPEG stores it (HEIF's
    // HEVC pictures), so save_ycbcr_as_jpeg may write it without going through RGB.
    bool stores_ycbcr420() const;
    // Writes the current frame to path as a JPEG made from its stored YCbCr planes, with info
    // as its metadata, as save() writes JPEG: no RGB picture is made, nor converted back.
    // Returns false, having written nothing, where the decoded planes are not of that form
    // after all (the usual decode then does it). Atomic as save() is. Throws Error.
    bool save_ycbcr_as_jpeg(const std::string& path, const Metadata& info, const SaveOptions& options);
    // resize(image(), width, height), with the header's metadata, without ever holding the
    // whole frame: a second thread decodes bands of rows while this one resizes them as they
    // come. Throws Error; only where reads_rows() says yes.
    Image resized_in_bands(int width, int height);

private:
    ImageFile() = default;
    std::string path_;
    std::string format_;
    std::unique_ptr<Decoder> decoder_;
    std::optional<Image> cached_;
    // Set when the mapped file became shorter under the decoder (raster/file_map.h).
    std::shared_ptr<const std::atomic<bool>> cut_;
    void check_whole() const;  // throws Error once cut_ is set
    // Runs use on this thread with the current frame's rows, decoded on a second one.
    void pipe_rows(const std::function<void(RowFeed&, const FrameInfo&)>& use);
};

// Opens a file and decodes the frame it presents first.
Image load(const std::string& path);

struct SaveOptions {
    std::optional<std::string> format;  // "PNG", "JPEG", ... (any letter case); else by extension
    std::optional<RealPair> dpi;
    std::optional<int> quality;  // 1..100
    // Another thread may set this to stop the save: the next write throws Error, the
    // temporary file is removed and the target stays as it was. Not owned; may be null.
    const std::atomic<bool>* cancel = nullptr;
};

// Writes image to path. The format comes from options.format or else from the path's
// extension (.jpg .jpeg .png .gif .bmp .tif .tiff .ico .icns .webp, any letter case).
// Atomic: the data goes to a temporary file beside the target, which replaces the target
// only once the whole file is written and on disk. On failure the target is untouched and no
// temporary file remains. Durable: the folder is synced after the rename, so a power cut
// cannot undo a save that returned. Should that last sync fail, the error says so, and the
// new file, complete and already in place, is kept. Throws Error (unknown extension, a mode
// the format cannot store, I/O).
void save(const Image& image, const std::string& path, const SaveOptions& options = {});

// The format name an extension selects ("jpg" or ".JPG" -> "JPEG"), or nullopt.
std::optional<std::string> format_for_extension(const std::string& extension);

}  // namespace plume
