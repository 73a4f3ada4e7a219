// SPDX-License-Identifier: MIT
// BMP codec: a 14-byte file header in front of a DIB (see dib.h).
//
// Reading: every header version (OS/2 1.x and 2.x, Windows 3 to 5); 1, 2, 4 and 8-bit
// palettes as "P"; 16 and 32-bit colour masks scaled to 8 bits; 24-bit; 64-bit; RLE4, RLE8
// and OS/2 RLE24; top-down rows. Alpha ("RGBA") only where an alpha mask is given and some
// pixel uses it. JPEG and PNG data inside a BMP is handed to those codecs. Pixel data that
// ends before the last row is an error, not a partial picture.
//
// Writing: "1", "L", "P" (8 bits), "RGB" (24 bits) and "RGBA" (32 bits, version 5 header
// with an alpha mask), bottom-up rows, "dpi" as pixels per metre. BMP palettes hold no alpha,
// so a "P" image with transparent entries is written as "RGBA" to keep its transparency.
#include <cstring>

#include "raster/codecs/codec.h"
#include "raster/codecs/dib.h"
#include "plume/ops.h"

namespace plume {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
// Byte offsets in the file header, after the "BM" signature.
constexpr std::size_t kFileSizeAt = 2, kPixelOffsetAt = 10;

std::uint32_t get_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::unique_ptr<Decoder> open_embedded(std::span<const std::uint8_t> bytes, const char* format) {
    const Codec* codec = find_codec(format);
    if (!codec || !codec->open) {
        throw Error(std::string("BMP images holding ") + format + " data are not supported");
    }
    return codec->open(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
}

class BmpDecoder : public SingleFrameDecoder {
public:
    explicit BmpDecoder(FileData data) : data_(std::move(data)) {
        const FileBytes& bytes = *data_;
        if (bytes.size() < kFileHeaderSize + 4) throw Error("BMP data ends early");
        if (bytes[0] != 'B' || bytes[1] != 'M') throw Error("BMP header is damaged: the signature is missing");
        // The file size field is often wrong and is not needed.
        const std::uint32_t pixel_offset = get_u32(bytes.data() + kPixelOffsetAt);
        if (pixel_offset < kFileHeaderSize) {
            throw Error("BMP header is damaged: the pixel data starts inside the header");
        }
        dib_.emplace(std::span(bytes).subspan(kFileHeaderSize),
                     DibOptions{.pixel_offset = pixel_offset - kFileHeaderSize});

        const DibInfo& info = dib_->info();
        if (info.compression == DibCompression::Jpeg || info.compression == DibCompression::Png) {
            const char* format = info.compression == DibCompression::Jpeg ? "JPEG" : "PNG";
            embedded_ = open_embedded(dib_->embedded_data(), format);
            frame_ = embedded_->frame_info();
        } else {
            frame_ = {info.width, info.height, info.mode};
        }
    }

    FrameInfo frame_info() const override { return frame_; }

    std::optional<Metadata> header_metadata() override {
        if (embedded_) return std::nullopt;
        return dib_->metadata();
    }

    Image decode() override {
        if (!embedded_) return dib_->decode();
        Image image = embedded_->decode();
        const DibInfo& info = dib_->info();
        image.info()[key::compression] = std::string(dib_compression_name(info.compression));
        if (info.dpi) image.info()[key::dpi] = *info.dpi;
        return image;
    }

private:
    FileData data_;  // dib_ views these bytes
    std::optional<Dib> dib_;
    std::unique_ptr<Decoder> embedded_;
    FrameInfo frame_;
};

void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::unique_ptr<Decoder> open_bmp(FileData data) { return std::make_unique<BmpDecoder>(std::move(data)); }

void encode_bmp(const Image& image, const SaveOptions& options, Output& out) {
    if (image.mode() == Mode::P && image.palette() && image.palette()->has_alpha()) {
        encode_bmp(convert(image, Mode::RGBA), options, out);
        return;
    }
    const DibWriter dib(image, DibWriteOptions{.dpi = options.dpi});
    const std::size_t file_size = kFileHeaderSize + dib.total_bytes();
    if (file_size > UINT32_MAX) throw Error("BMP cannot store an image this large");
    std::uint8_t header[kFileHeaderSize] = {'B', 'M'};
    put_u32(header + kFileSizeAt, static_cast<std::uint32_t>(file_size));
    put_u32(header + kPixelOffsetAt, static_cast<std::uint32_t>(kFileHeaderSize + dib.header_bytes()));
    out.write(header, sizeof header);
    dib.write(out);
}

}  // namespace plume
