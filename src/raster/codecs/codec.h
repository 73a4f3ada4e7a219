// SPDX-License-Identifier: MIT
#pragma once
// Internal: what a codec provides, and the one table of codecs.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "raster/file_data.h"
#include "plume/error.h"
#include "plume/file.h"
#include "plume/image.h"
#include "plume/warnings.h"

namespace plume {


struct FrameInfo {
    int width = 0;
    int height = 0;
    Mode mode = Mode::L;
};

// An 8-bit picture in the colour form JPEG stores: YCbCr with BT.601's matrix, the two colour
// planes at half the width and height (rounded up). Limited ("video") range, luma 16-235 and
// colour 16-240, when full_range is false.
struct YCbCr420 {
    int width = 0;
    int height = 0;
    std::array<const std::uint8_t*, 3> planes{};  // Y, Cb, Cr
    std::array<std::ptrdiff_t, 3> strides{};
    bool full_range = true;
    std::shared_ptr<const void> owner;  // keeps the planes
};

// A decoder reads the header in its constructor (throwing Error when it is broken) and
// decodes pixels only when decode() is called.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual int frame_index() const = 0;
    // false: no frame n (end of frames). Throws Error on damaged data.
    virtual bool seek(int n) = 0;
    virtual FrameInfo frame_info() const = 0;
    // Decodes the current frame with its metadata; the caller sets the format name.
    virtual Image decode() = 0;
    // Asks for the current frame at a reduced size no smaller than min_width x min_height,
    // when the format can skip detail cheaply while decoding. Returns whether the size
    // announced by frame_info() changed; formats without the ability keep the full size.
    virtual bool reduce(int min_width, int min_height) {
        (void)min_width;
        (void)min_height;
        return false;
    }
    // The current frame's metadata as decode() would give it, read from the headers alone;
    // nullopt where the format gives no way to know it without decoding.
    virtual std::optional<Metadata> header_metadata() { return std::nullopt; }

    // The current frame as stored YCbCr 4:2:0 planes, for a JPEG encoder to take as they
    // are, where decode() would make its RGB from exactly these (same size, no alpha):
    // stores_ycbcr420() says from the headers whether the frame may be so;
    // decode_ycbcr420() decodes, or gives nullopt when the decoded picture is not so after
    // all (decode() then does the usual). Throws Error as decode() does.
    virtual bool stores_ycbcr420() const { return false; }
    virtual std::optional<YCbCr420> decode_ycbcr420() { return std::nullopt; }

    // Row-by-row decoding of the current frame, for formats whose library decodes top to
    // bottom anyway (reads_rows()); decode() is the only way for the others. start_rows()
    // begins, then each read_rows() fills the next rows (at most count; frame_info()'s size
    // and mode; rows[i] points at a row's bytes) and returns how many it filled. The
    // metadata is header_metadata()'s. Both throw Error on damaged data.
    virtual bool reads_rows() const { return false; }
    virtual void start_rows() { throw Error("this format cannot be read row by row"); }
    virtual int read_rows(std::uint8_t* const* rows, int count) {
        (void)rows;
        (void)count;
        return 0;
    }
};

// The rows of a picture, handed to an encoder in order from the top. next() points rows[0..n)
// at the next n rows (n <= max) and returns n; 0 before the last row means the rows' source
// failed, and the encoder stops (its caller knows why). Never throws.
class RowFeed {
public:
    virtual ~RowFeed() = default;
    virtual int next(const std::uint8_t** rows, int max) = 0;
};

// The rows of an image in memory.
class ImageRowFeed final : public RowFeed {
public:
    explicit ImageRowFeed(const Image& image) : image_(image) {}
    int next(const std::uint8_t** rows, int max) override {
        const int count = std::max(0, std::min(max, image_.height() - y_));
        for (int i = 0; i < count; ++i) rows[i] = image_.row(y_ + i);
        y_ += count;
        return count;
    }

private:
    const Image& image_;
    int y_ = 0;
};

// What an encoder writing rows knows of the picture before the first row.
struct RowPicture {
    Mode mode = Mode::RGB;
    int width = 0;
    int height = 0;
    const Metadata* info = nullptr;  // never null
};

// Sequential output of an encoder: the temporary file of an atomic save, or memory (for
// formats that embed others, such as PNG entries inside ICO and ICNS).
class Output {
public:
    virtual ~Output() = default;
    virtual void write(const void* data, std::size_t size) = 0;  // throws Error on failure
    void write(std::span<const std::uint8_t> bytes) { write(bytes.data(), bytes.size()); }
    // Writes again over bytes already written, offset counted from the output's first byte
    // (TIFF patches its header's directory offset last). Throws Error where it cannot.
    virtual void rewrite(std::uint64_t offset, const void* data, std::size_t size);
};

class FileOutput : public Output {
public:
    // The file is written from its start.
    FileOutput(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    void write(const void* data, std::size_t size) override;
    void rewrite(std::uint64_t offset, const void* data, std::size_t size) override;

private:
    std::FILE* file_;
    std::string path_;
};

class MemoryOutput : public Output {
public:
    void write(const void* data, std::size_t size) override;
    void rewrite(std::uint64_t offset, const void* data, std::size_t size) override;
    std::vector<std::uint8_t> bytes;
};

// What a format's files can hold, for the capability table (raster/formats.h): flags of a
// Codec's holds.
enum Holds : unsigned {
    kTransparency = 1,  // an alpha band, or a palette entry that is transparent
    kQuality = 2,       // its encoder takes SaveOptions::quality
    kCameraData = 4,    // EXIF travels through its encoder and decoder
    kFrames = 8,        // its decoder presents several frames of one file
};

struct Codec {
    const char* name;                     // "PNG"
    std::vector<const char*> extensions;  // lower case with the dot, default first
    unsigned holds;                       // Holds flags
    // Whether the first bytes of a file carry this format's signature.
    bool (*sniff)(std::span<const std::uint8_t> head);
    // Opens a decoder over the file (nullptr: no decoder).
    std::unique_ptr<Decoder> (*open)(FileData data);
    // Encodes one image (nullptr: no encoder). Throws Error for a mode it cannot store.
    void (*encode)(const Image& image, const SaveOptions& options, Output& out);
    // Encodes rows as they come (nullptr: the format needs the whole picture first). Throws
    // Error as encode does, and when the feed stops early.
    void (*encode_rows)(const RowPicture& picture, const SaveOptions& options, RowFeed& rows, Output& out);
    // Whether encode works on this machine (nullptr: whenever there is an encoder). Asked once,
    // on first need: finding out may load the codec library's plug-ins.
    bool (*encoder_present)() = nullptr;
};

// Every format, strong signatures first.
const std::vector<Codec>& codecs();
const Codec* find_codec(const std::string& name);  // by name, any letter case
// The codec whose signature the first bytes of a file carry (64 are enough), or nullptr.
const Codec* sniff_codec(std::span<const std::uint8_t> head);

// Encodes into memory with the named codec (e.g. "PNG" entries inside an icon file).
std::vector<std::uint8_t> encode_to_memory(const Image& image, const std::string& format,
                                           const SaveOptions& options = {});
// Decodes the frame a decoder presents first from bytes in memory, with the named codec.
Image decode_from_memory(std::span<const std::uint8_t> bytes, const std::string& format);

// Error for an encoder given a mode it cannot store: "JPEG cannot store mode "RGBA" ..."
[[noreturn]] void throw_unsupported_mode(const char* format, Mode mode);

// Per-format entry points, one file each (codec_png.cpp, codec_jpeg.cpp, ...).
std::unique_ptr<Decoder> open_png(FileData data);
// The same with every frame "RGBA", decoded straight into one buffer of the frame's size (as
// the icon formats keep their PNG pictures): the pixels that converting the normal decode to
// "RGBA" gives, "I" going through integer_to_grey() first.
std::unique_ptr<Decoder> open_png_rgba(FileData data);
// Decodes the frame open_png_rgba() presents first from bytes in memory.
Image decode_png_rgba(std::span<const std::uint8_t> bytes);
void encode_png(const Image& image, const SaveOptions& options, Output& out);
std::unique_ptr<Decoder> open_jpeg(FileData data);
void encode_jpeg(const Image& image, const SaveOptions& options, Output& out);
void encode_jpeg_rows(const RowPicture& picture, const SaveOptions& options, RowFeed& rows, Output& out);
// The planes as they are, with no colour conversion or subsampling of libjpeg's own (limited
// range is spread to full range first); the metadata as encode_jpeg writes it.
void encode_jpeg_ycbcr420(const YCbCr420& picture, const Metadata& info, const SaveOptions& options, Output& out);
std::unique_ptr<Decoder> open_bmp(FileData data);
void encode_bmp(const Image& image, const SaveOptions& options, Output& out);
std::unique_ptr<Decoder> open_gif(FileData data);
void encode_gif(const Image& image, const SaveOptions& options, Output& out);
std::unique_ptr<Decoder> open_tiff(FileData data);
void encode_tiff(const Image& image, const SaveOptions& options, Output& out);
std::unique_ptr<Decoder> open_webp(FileData data);
void encode_webp(const Image& image, const SaveOptions& options, Output& out);
std::unique_ptr<Decoder> open_ico(FileData data);
void encode_ico(const Image& image, const SaveOptions& options, Output& out);
std::unique_ptr<Decoder> open_icns(FileData data);
void encode_icns(const Image& image, const SaveOptions& options, Output& out);
std::unique_ptr<Decoder> open_heif(FileData data);  // codec_heif.cpp, HEIF and AVIF
void encode_heif(const Image& image, const SaveOptions& options, Output& out);
std::unique_ptr<Decoder> open_avif(FileData data);
void encode_avif(const Image& image, const SaveOptions& options, Output& out);
void encode_avif_rows(const RowPicture& picture, const SaveOptions& options, RowFeed& rows, Output& out);
std::unique_ptr<Decoder> open_jxl(FileData data);
void encode_jxl(const Image& image, const SaveOptions& options, Output& out);
// Whether each can be written here (heif_encoders.cpp): HEVC needs the system's HEIF library
// to have its encoder; AV1 is our own back end on libaom.
bool heif_encoder_present();  // HEVC
bool avif_encoder_present();  // AV1

// The frame bookkeeping every decoder shares: the frames are 0 to frame_count() - 1, and a seek
// to any other n is the end of frames, without asking the format. A format whose frames can
// fail to be reached checks in enter_frame(); the current frame stays as it was when that throws.
class FrameListDecoder : public Decoder {
public:
    int frame_index() const final { return current_; }
    bool seek(int n) final {
        if (n < 0 || n >= frame_count()) return false;
        enter_frame(n);
        current_ = n;
        return true;
    }

protected:
    virtual int frame_count() const = 0;
    // Readies frame n, one of the file's, before it becomes the current frame; throws Error
    // when it cannot be read.
    virtual void enter_frame(int n) { (void)n; }
    // Makes frame n current without a seek: the frame a format presents first, or the one its
    // first decode settles on.
    void present(int n) { current_ = n; }
    // The current frame as an index into the format's own list of frames.
    std::size_t current() const { return static_cast<std::size_t>(current_); }

private:
    int current_ = 0;
};

// A decoder for formats with exactly one frame: frame 0 only.
class SingleFrameDecoder : public FrameListDecoder {
protected:
    int frame_count() const final { return 1; }
};

}  // namespace plume
