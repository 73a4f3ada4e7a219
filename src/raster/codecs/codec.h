// SPDX-License-Identifier: MIT
#pragma once
// Internal: what a codec provides, and the one table of codecs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "raster/codecs/file_data.h"
#include "raster/error.h"
#include "raster/file.h"
#include "raster/image.h"

namespace plume {


// Memory a decoder may use beyond the image it produces (JPEG's coefficient buffers, JPEG
// 2000's sample planes); a picture that would need more is refused before decoding.
inline constexpr long kWorkingMemory = 512L << 20;

struct FrameInfo {
    int width = 0;
    int height = 0;
    Mode mode = Mode::L;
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

struct Codec {
    const char* name;                     // "PNG"
    std::vector<const char*> extensions;  // lower case with the dot, default first
    // Whether the first bytes of a file carry this format's signature.
    bool (*sniff)(std::span<const std::uint8_t> head);
    // Opens a decoder over the file (nullptr: no decoder).
    std::unique_ptr<Decoder> (*open)(FileData data);
    // Encodes one image (nullptr: no encoder). Throws Error for a mode it cannot store.
    void (*encode)(const Image& image, const SaveOptions& options, Output& out);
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
void encode_png(const Image& image, const SaveOptions& options, Output& out);
std::unique_ptr<Decoder> open_jpeg(FileData data);
void encode_jpeg(const Image& image, const SaveOptions& options, Output& out);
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
std::unique_ptr<Decoder> open_jxl(FileData data);
void encode_jxl(const Image& image, const SaveOptions& options, Output& out);

// A decoder for formats with exactly one frame: frame 0 only.
class SingleFrameDecoder : public Decoder {
public:
    int frame_index() const override { return 0; }
    bool seek(int n) override { return n == 0; }
};

}  // namespace plume
