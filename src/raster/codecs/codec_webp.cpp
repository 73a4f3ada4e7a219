// SPDX-License-Identifier: MIT
// WebP codec (libwebp with its demux and mux libraries).
//
// Reading. The container is parsed on open (canvas size, animation, metadata chunks); pixels
// are decoded on demand. A still image, lossy or lossless, is "RGBA" when the file says it has
// alpha and "RGB" otherwise. An animation presents one frame per animation frame, each the
// whole canvas composed as a viewer shows it (blending and disposal applied by Plume on one
// canvas, see webp_animation.h; disposal clears to transparent), always "RGBA". ICC and EXIF chunks
// become "icc_profile" and "exif" (the TIFF structure, without an "Exif" prefix), XMP "xmp";
// frames of an
// animation also carry "duration" (ms) and "loop" (0 = for ever).
//
// Writing: "RGB" and "RGBA" as a single lossy image with the encoder's default settings
// (method 4) and "quality" (default 80); alpha is kept, compressed losslessly. An ICC profile
// in the metadata is written as an ICCP chunk, EXIF and XMP (fitted to the pixels) as EXIF and
// XMP chunks.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "raster/c_handle.h"
#include "raster/codecs/codec.h"
#include "raster/codecs/webp_animation.h"
#include "raster/codecs/exif.h"

namespace plume {

namespace {

[[noreturn]] void throw_status(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_NOT_ENOUGH_DATA:
            throw Error("WebP data ends early");
        case VP8_STATUS_OUT_OF_MEMORY:
            throw Error("not enough memory to read the WebP data");
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            throw Error("the WebP file uses a feature Plume cannot read");
        default:
            throw Error("WebP data is damaged");
    }
}

Bytes chunk_bytes(const WebPDemuxer* demux, const char fourcc[5]) {
    WebPChunkIterator it;
    Bytes bytes;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
        bytes.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        WebPDemuxReleaseChunkIterator(&it);
    }
    return bytes;
}

class WebPFileDecoder : public FrameListDecoder {
public:
    explicit WebPFileDecoder(FileData data) : data_(std::move(data)) {
        const WebPData whole{data_->data(), data_->size()};
        WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
        demux_.reset(WebPDemuxPartial(&whole, &state));
        if (state == WEBP_DEMUX_PARSE_ERROR) throw Error("WebP data is damaged");
        if (!demux_ || state != WEBP_DEMUX_DONE) throw Error("WebP data ends early");

        width_ = static_cast<int>(WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_WIDTH));
        height_ = static_cast<int>(WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_HEIGHT));
        check_dimensions(width_, height_);
        frames_ = static_cast<int>(WebPDemuxGetI(demux_.get(), WEBP_FF_FRAME_COUNT));
        animated_ = (WebPDemuxGetI(demux_.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
        if (frames_ < 1) throw Error("the WebP file holds no image");
        if (animated_) {
            loop_ = static_cast<std::int64_t>(WebPDemuxGetI(demux_.get(), WEBP_FF_LOOP_COUNT));
        } else {
            frames_ = 1;
            WebPBitstreamFeatures features;
            const VP8StatusCode status = WebPGetFeatures(data_->data(), data_->size(), &features);
            if (status != VP8_STATUS_OK) throw_status(status);
            if (features.width != width_ || features.height != height_) throw Error("WebP data is damaged");
            alpha_ = features.has_alpha != 0;
        }

        if (Bytes icc = chunk_bytes(demux_.get(), "ICCP"); !icc.empty()) info_[key::icc_profile] = std::move(icc);
        if (Bytes exif = chunk_bytes(demux_.get(), "EXIF"); !exif.empty()) add_exif_metadata(exif, info_);
        if (Bytes xmp = chunk_bytes(demux_.get(), "XMP "); !xmp.empty()) {
            info_[key::xmp] = std::string(reinterpret_cast<const char*>(xmp.data()), xmp.size());
        }
    }

    FrameInfo frame_info() const override { return {width_, height_, animated_ || alpha_ ? Mode::RGBA : Mode::RGB}; }

    Image decode() override {
        Image img = animated_ ? decode_frame(frame_index()) : decode_still();
        img.info() = frame_metadata();
        return img;
    }

    // Every value comes from the container's chunks, so no pixel needs decoding for it.
    std::optional<Metadata> header_metadata() override { return frame_metadata(); }

private:
    int frame_count() const override { return frames_; }

    Metadata frame_metadata() const {
        Metadata info = info_;
        if (animated_) {
            WebPIterator it;
            if (WebPDemuxGetFrame(demux_.get(), frame_index() + 1, &it)) {
                info["duration"] = std::int64_t{it.duration};
                WebPDemuxReleaseIterator(&it);
            }
            info["loop"] = loop_;
        }
        return info;
    }

    Image decode_still() {
        Image img = Image::uninitialized(alpha_ ? Mode::RGBA : Mode::RGB, width_, height_);
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) throw Error("the WebP library does not match Plume");
        config.output.colorspace = alpha_ ? MODE_RGBA : MODE_RGB;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = img.mutable_data();
        config.output.u.RGBA.stride = static_cast<int>(img.row_bytes());
        config.output.u.RGBA.size = img.byte_size();
        const VP8StatusCode status = WebPDecode(data_->data(), data_->size(), &config);
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK) throw_status(status);
        return img;
    }

    // Frame n of an animation: the canvas after frames 0..n.
    Image decode_frame(int n) {
        if (!animation_) animation_.emplace(demux_.get(), width_, height_);
        return animation_->frame(n);
    }

    FileData data_;
    detail::CHandle<WebPDemuxer, WebPDemuxDelete> demux_;
    std::optional<WebPAnimation> animation_;
    int width_ = 0, height_ = 0;
    int frames_ = 0;
    bool animated_ = false;
    bool alpha_ = false;
    std::int64_t loop_ = 0;
    Metadata info_;
};

// ---------------------------------------------------------------- writing

const char* encode_error_text(WebPEncodingError error) {
    switch (error) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "not enough memory to write the WebP data";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "WebP cannot store an image of this size";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "the image is too large for a WebP file";
        default:
            return "cannot encode the WebP data";
    }
}

constexpr int kMaxSide = 16383;  // WEBP_MAX_DIMENSION

}  // namespace

std::unique_ptr<Decoder> open_webp(FileData data) { return std::make_unique<WebPFileDecoder>(std::move(data)); }

void encode_webp(const Image& image, const SaveOptions& options, Output& out) {
    const Mode mode = image.mode();
    if (mode != Mode::RGB && mode != Mode::RGBA) throw_unsupported_mode("WEBP", mode);
    if (image.empty()) throw Error("WebP cannot store an empty image");
    if (image.width() > kMaxSide || image.height() > kMaxSide) {
        throw Error("WebP cannot store images wider or taller than " + std::to_string(kMaxSide) + " pixels");
    }
    const int quality = options.quality.value_or(80);
    if (quality < 1 || quality > 100) {
        throw Error("WebP quality must be between 1 and 100, not " + std::to_string(quality));
    }

    WebPConfig config;
    if (!WebPConfigInit(&config)) throw Error("the WebP library does not match Plume");
    config.quality = static_cast<float>(quality);
    config.method = 4;

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw Error("the WebP library does not match Plume");
    const detail::CHandle<WebPPicture, WebPPictureFree> picture_guard(&picture);
    picture.width = image.width();
    picture.height = image.height();
    const int stride = static_cast<int>(image.row_bytes());
    const int imported = mode == Mode::RGBA ? WebPPictureImportRGBA(&picture, image.data(), stride)
                                            : WebPPictureImportRGB(&picture, image.data(), stride);
    if (!imported) throw Error("not enough memory to write the WebP data");

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    const detail::CHandle<WebPMemoryWriter, WebPMemoryWriterClear> writer_guard(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture)) throw Error(encode_error_text(picture.error_code));

    const auto icc = image.info().find(key::icc_profile);
    const Bytes* profile = icc != image.info().end() ? std::get_if<Bytes>(&icc->second) : nullptr;
    if (profile && profile->empty()) profile = nullptr;
    const std::optional<Bytes> exif = exif_for_writing(image, options);
    const std::optional<std::string> xmp = xmp_for_writing(image);
    if (!profile && !exif && !xmp) {
        out.write(writer.mem, writer.size);
        return;
    }
    // Wrap the bitstream in an extended container with the metadata chunks.
    const WebPData bitstream{writer.mem, writer.size};
    detail::CHandle<WebPMux, WebPMuxDelete> mux(WebPMuxCreate(&bitstream, 0));
    if (!mux) throw Error("cannot encode the WebP data");
    if (profile) {
        const WebPData icc_data{profile->data(), profile->size()};
        if (WebPMuxSetChunk(mux.get(), "ICCP", &icc_data, 0) != WEBP_MUX_OK) throw Error("cannot write the ICC profile into the WebP data");
    }
    if (exif) {
        const WebPData exif_data{exif->data(), exif->size()};
        if (WebPMuxSetChunk(mux.get(), "EXIF", &exif_data, 0) != WEBP_MUX_OK) throw Error("cannot write the EXIF data into the WebP data");
    }
    if (xmp) {
        const WebPData xmp_data{reinterpret_cast<const std::uint8_t*>(xmp->data()), xmp->size()};
        if (WebPMuxSetChunk(mux.get(), "XMP ", &xmp_data, 0) != WEBP_MUX_OK) throw Error("cannot write the XMP data into the WebP data");
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    const detail::CHandle<WebPData, WebPDataClear> assembled_guard(&assembled);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) throw Error("cannot encode the WebP data");
    out.write(assembled.bytes, assembled.size);
}

}  // namespace plume
