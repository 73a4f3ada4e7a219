// SPDX-License-Identifier: MIT
// HEIF and AVIF codecs (libheif, with its HEVC and AV1 back ends): the same container, told
// apart by its brands.
//
// Reading. The primary image only (libheif gives no access to the frames of a sequence). It
// is "RGBA" when the file has an alpha plane and "RGB" otherwise, whatever its coding; pictures
// of 10 or 12 bits are reduced to 8 with rounding. The file's rotation, mirroring and clean
// aperture are applied, so the size announced and the pixels are as the picture is meant to be
// seen, and no "orientation" is set. An embedded ICC profile becomes "icc_profile"; a coded
// colour description (nclx) is turned into an equivalent profile. EXIF becomes "exif" (the TIFF
// structure, without the offset word or an "Exif" prefix, its Orientation tag set to 1 since
// the pixels are upright) and XMP becomes "xmp" (the packet as text). All of it comes from the
// container, so `info` decodes no pixels.
//
// Writing: "RGB", "RGBA" and "L" as one still image; "quality" 1-100 (default 75) is the
// encoder's own 0-100 scale. AVIF goes through AOM at speed 6 with full colour resolution,
// HEIF through x265 (4:2:0) when the system's libheif has it. ICC profile, EXIF and XMP in the
// metadata are written along.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "raster/codecs/codec.h"
#include "raster/codecs/exif.h"
#include "raster/codecs/exif_orientation.h"
#include "raster/codecs/nclx_profile.h"
#include "raster/parallel.h"

namespace plume {

namespace {


void init_libheif() {
    // Loads the back-end plugins once; never undone, the codecs live as long as the process.
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct DecodingOptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct NclxDeleter {
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using HeifImage = std::unique_ptr<heif_image, ImageDeleter>;

Context new_context() {
    init_libheif();
    Context ctx(heif_context_alloc());
    if (!ctx) throw Error("not enough memory for the HEIF library");
    return ctx;
}

// One line for the user: what failed, and libheif's own words for why.
[[noreturn]] void throw_heif(const char* format, const char* what, const heif_error& err) {
    std::string text = std::string(format) + " " + what;
    if (err.code == heif_error_Memory_allocation_error) throw Error("not enough memory to read the " + std::string(format) + " data");
    if (err.code == heif_error_Unsupported_feature || err.code == heif_error_Unsupported_filetype) {
        text = std::string("the ") + format + " file uses a feature Plume cannot read";
    }
    if (err.message && *err.message) {
        std::string reason = err.message;
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        text += " (" + reason + ")";
    }
    throw Error(text);
}

Bytes metadata_block(const heif_image_handle* handle, heif_item_id id) {
    Bytes bytes(heif_image_handle_get_metadata_size(handle, id));
    if (bytes.empty() || heif_image_handle_get_metadata(handle, id, bytes.data()).code != heif_error_Ok) return {};
    return bytes;
}

// The EXIF item starts with a big-endian offset from its end to the TIFF header (usually just
// past an "Exif\0\0" prefix).
Bytes exif_tiff_block(const Bytes& item) {
    if (item.size() < 4) return {};
    const std::size_t offset = (std::size_t{item[0]} << 24) | (std::size_t{item[1]} << 16) |
                               (std::size_t{item[2]} << 8) | item[3];
    if (offset > item.size() - 4) return {};
    Bytes tiff(item.begin() + 4 + static_cast<std::ptrdiff_t>(offset), item.end());
    if (tiff.size() >= 6 && std::memcmp(tiff.data(), "Exif\0\0", 6) == 0) tiff.erase(tiff.begin(), tiff.begin() + 6);
    mark_exif_upright(tiff);  // libheif applies the rotation
    return tiff;
}

Metadata handle_metadata(const heif_image_handle* handle) {
    Metadata info;
    const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(handle);
    if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
        Bytes icc(heif_image_handle_get_raw_color_profile_size(handle));
        if (!icc.empty() && heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) {
            info[key::icc_profile] = std::move(icc);
        }
    } else if (profile == heif_color_profile_type_nclx) {
        heif_color_profile_nclx* raw = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &raw).code == heif_error_Ok && raw) {
            std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx(raw);
            CodedColour colour;
            if (nclx->color_primaries != heif_color_primaries_unspecified) {
                colour = {nclx->color_primary_red_x,   nclx->color_primary_red_y,   nclx->color_primary_green_x,
                          nclx->color_primary_green_y, nclx->color_primary_blue_x,  nclx->color_primary_blue_y,
                          nclx->color_primary_white_x, nclx->color_primary_white_y, 2};
            }
            colour.transfer = static_cast<int>(nclx->transfer_characteristics);
            if (Bytes icc = icc_from_coded_colour(colour); !icc.empty()) info[key::icc_profile] = std::move(icc);
        }
    }

    const int blocks = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    if (blocks > 0) {
        std::vector<heif_item_id> ids(static_cast<std::size_t>(blocks));
        const int n = heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), blocks);
        for (int i = 0; i < n; ++i) {
            const std::string type = heif_image_handle_get_metadata_type(handle, ids[i]);
            if (type == "Exif" && !info.count(key::exif)) {
                if (Bytes tiff = exif_tiff_block(metadata_block(handle, ids[i])); !tiff.empty()) info[key::exif] = std::move(tiff);
            } else if (type == "mime" && !info.count(key::xmp) &&
                       std::string(heif_image_handle_get_metadata_content_type(handle, ids[i])) == "application/rdf+xml") {
                if (Bytes xmp = metadata_block(handle, ids[i]); !xmp.empty()) {
                    info[key::xmp] = std::string(xmp.begin(), xmp.end());
                }
            }
        }
    }
    return info;
}

class HeifFileDecoder : public SingleFrameDecoder {
public:
    HeifFileDecoder(FileData data, const char* format) : data_(std::move(data)), format_(format), ctx_(new_context()) {
        // libheif keeps its own limit on each side; the pixel count is checked below, on the
        // sizes the headers give, before anything is decoded.
        heif_error err = heif_context_read_from_memory_without_copy(ctx_.get(), data_->data(), data_->size(), nullptr);
        if (err.code != heif_error_Ok) throw_heif(format_, "data is damaged", err);
        heif_image_handle* raw = nullptr;
        err = heif_context_get_primary_image_handle(ctx_.get(), &raw);
        if (err.code != heif_error_Ok || !raw) throw_heif(format_, "file holds no image", err);
        handle_.reset(raw);

        // Both the coded size and the size after cropping and rotation must be allowed.
        check_dimensions(heif_image_handle_get_ispe_width(raw), heif_image_handle_get_ispe_height(raw));
        width_ = heif_image_handle_get_width(raw);
        height_ = heif_image_handle_get_height(raw);
        check_dimensions(width_, height_);
        if (width_ < 1 || height_ < 1) throw Error(std::string(format_) + " image has no pixels");
        alpha_ = heif_image_handle_has_alpha_channel(raw) != 0;
        premultiplied_ = alpha_ && heif_image_handle_is_premultiplied_alpha(raw) != 0;
        bits_ = std::max(heif_image_handle_get_luma_bits_per_pixel(raw), 8);
        info_ = handle_metadata(raw);
    }

    FrameInfo frame_info() const override { return {width_, height_, alpha_ ? Mode::RGBA : Mode::RGB}; }

    std::optional<Metadata> header_metadata() override { return info_; }

    Image decode() override {
        std::unique_ptr<heif_decoding_options, DecodingOptionsDeleter> options(heif_decoding_options_alloc());
        if (!options) throw Error("not enough memory for the HEIF library");
        options->convert_hdr_to_8bit = 0;  // rounded below; libheif would cut the low bits
        const bool wide = bits_ > 8;
        const heif_chroma chroma = wide ? (alpha_ ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                        : (alpha_ ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        heif_image* raw = nullptr;
        const heif_error err = heif_decode_image(handle_.get(), &raw, heif_colorspace_RGB, chroma, options.get());
        HeifImage picture(raw);
        if (err.code != heif_error_Ok || !picture) throw_heif(format_, "image data is damaged", err);
        if (heif_image_get_width(raw, heif_channel_interleaved) != width_ ||
            heif_image_get_height(raw, heif_channel_interleaved) != height_) {
            throw Error(std::string(format_) + " image data does not match its header");
        }
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
        if (!plane) throw Error(std::string(format_) + " image data is damaged");

        Image img = Image::uninitialized(alpha_ ? Mode::RGBA : Mode::RGB, width_, height_);
        const std::size_t samples = img.row_bytes();
        if (wide) {
            const int depth = heif_image_get_bits_per_pixel_range(raw, heif_channel_interleaved);
            const std::uint32_t top = (1u << std::clamp(depth, 9, 16)) - 1;
            for (int y = 0; y < height_; ++y) {
                const std::uint8_t* src = plane + static_cast<std::ptrdiff_t>(y) * stride;
                std::uint8_t* dst = img.mutable_row(y);
                for (std::size_t i = 0; i < samples; ++i) {
                    const std::uint32_t v = std::min<std::uint32_t>(src[2 * i] | (src[2 * i + 1] << 8), top);
                    dst[i] = static_cast<std::uint8_t>((v * 255 + top / 2) / top);
                }
            }
        } else {
            for (int y = 0; y < height_; ++y) {
                std::memcpy(img.mutable_row(y), plane + static_cast<std::ptrdiff_t>(y) * stride, samples);
            }
        }
        if (premultiplied_) unpremultiply(img);
        img.info() = info_;
        return img;
    }

private:
    static void unpremultiply(Image& img) {
        for (int y = 0; y < img.height(); ++y) {
            std::uint8_t* p = img.mutable_row(y);
            for (int x = 0; x < img.width(); ++x, p += 4) {
                const unsigned a = p[3];
                if (a == 0 || a == 255) continue;
                for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
            }
        }
    }

    FileData data_;  // libheif reads from it without a copy
    const char* format_;
    Context ctx_;
    Handle handle_;
    int width_ = 0, height_ = 0;
    int bits_ = 8;
    bool alpha_ = false;
    bool premultiplied_ = false;
    Metadata info_;
};

// ---------------------------------------------------------------- writing

// Straight to the output, with no copy in between; the output's own failure is kept and
// thrown again once libheif has returned.
struct Sink {
    Output* out;
    std::exception_ptr failure;
};

heif_error write_to_output(heif_context*, const void* data, std::size_t size, void* userdata) {
    auto* sink = static_cast<Sink*>(userdata);
    try {
        sink->out->write(data, size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    } catch (...) {
        sink->failure = std::current_exception();
        return heif_error{heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "the output failed"};
    }
}

const Bytes* bytes_value(const Metadata& info, const char* name) {
    const auto it = info.find(name);
    if (it == info.end()) return nullptr;
    const Bytes* bytes = std::get_if<Bytes>(&it->second);
    return bytes && !bytes->empty() ? bytes : nullptr;
}

[[noreturn]] void throw_encode(const char* format, const heif_error& err) {
    std::string text = std::string("cannot encode the ") + format + " data";
    if (err.message && *err.message) text += std::string(" (") + err.message + ")";
    throw Error(text);
}

void encode_with_libheif(const Image& image, const SaveOptions& options, Output& out, heif_compression_format compression,
                         const char* format) {
    const Mode mode = image.mode();
    if (mode != Mode::RGB && mode != Mode::RGBA && mode != Mode::L) throw_unsupported_mode(format, mode);
    if (image.empty()) throw Error(std::string(format) + " cannot store an empty image");
    const int quality = options.quality.value_or(75);
    if (quality < 1 || quality > 100) {
        throw Error(std::string(format) + " quality must be between 1 and 100, not " + std::to_string(quality));
    }
    init_libheif();
    if (!heif_have_encoder_for_format(compression)) {
        throw Error(std::string("Plume cannot write ") + format + " files here: the system's HEIF library has no " +
                    (compression == heif_compression_AV1 ? "AV1" : "HEVC") + " encoder");
    }

    Context ctx = new_context();
    heif_encoder* raw_encoder = nullptr;
    heif_error err = heif_context_get_encoder_for_format(ctx.get(), compression, &raw_encoder);
    if (err.code != heif_error_Ok || !raw_encoder) throw_encode(format, err);
    std::unique_ptr<heif_encoder, EncoderDeleter> encoder(raw_encoder);
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    if (compression == heif_compression_AV1) {
        // The back end's middle speed: what the command-line encoders use by default.
        heif_encoder_set_parameter_integer(encoder.get(), "speed", 6);
        heif_encoder_set_parameter_integer(encoder.get(), "threads", detail::threads_available());
    }
    // AVIF keeps full colour resolution, as its command-line encoder does by default: libheif
    // upsamples subsampled colour by repetition, other decoders smoothly, and the two then
    // disagree by several levels. HEIF keeps the usual 4:2:0 of phone photos.
    if (mode != Mode::L) {
        heif_encoder_set_parameter_string(encoder.get(), "chroma", compression == heif_compression_AV1 ? "444" : "420");
    }

    const bool grey = mode == Mode::L;
    heif_image* raw_picture = nullptr;
    err = heif_image_create(image.width(), image.height(), grey ? heif_colorspace_monochrome : heif_colorspace_RGB,
                            grey ? heif_chroma_monochrome
                                 : (mode == Mode::RGBA ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB),
                            &raw_picture);
    if (err.code != heif_error_Ok || !raw_picture) throw_encode(format, err);
    HeifImage picture(raw_picture);
    const heif_channel channel = grey ? heif_channel_Y : heif_channel_interleaved;
    err = heif_image_add_plane(raw_picture, channel, image.width(), image.height(), 8);
    if (err.code != heif_error_Ok) throw_encode(format, err);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(raw_picture, channel, &stride);
    if (!plane) throw Error("not enough memory to write the " + std::string(format) + " data");
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, image.row(y), image.row_bytes());
    }
    if (const Bytes* icc = bytes_value(image.info(), key::icc_profile)) {
        heif_image_set_raw_color_profile(raw_picture, "prof", icc->data(), icc->size());
    }

    heif_image_handle* raw_handle = nullptr;
    err = heif_context_encode_image(ctx.get(), raw_picture, encoder.get(), nullptr, &raw_handle);
    if (err.code != heif_error_Ok || !raw_handle) throw_encode(format, err);
    Handle handle(raw_handle);
    if (const std::optional<Bytes> exif = exif_for_writing(image, options)) {
        heif_context_add_exif_metadata(ctx.get(), raw_handle, exif->data(), static_cast<int>(exif->size()));
    }
    if (const std::optional<std::string> xmp = xmp_for_writing(image)) {
        heif_context_add_XMP_metadata(ctx.get(), raw_handle, xmp->data(), static_cast<int>(xmp->size()));
    }

    Sink sink{&out, nullptr};
    heif_writer writer{1, write_to_output};
    err = heif_context_write(ctx.get(), &writer, &sink);
    if (sink.failure) std::rethrow_exception(sink.failure);
    if (err.code != heif_error_Ok) throw_encode(format, err);
}

}  // namespace

std::unique_ptr<Decoder> open_heif(FileData data) { return std::make_unique<HeifFileDecoder>(std::move(data), "HEIF"); }
std::unique_ptr<Decoder> open_avif(FileData data) { return std::make_unique<HeifFileDecoder>(std::move(data), "AVIF"); }

void encode_heif(const Image& image, const SaveOptions& options, Output& out) {
    encode_with_libheif(image, options, out, heif_compression_HEVC, "HEIF");
}
void encode_avif(const Image& image, const SaveOptions& options, Output& out) {
    encode_with_libheif(image, options, out, heif_compression_AV1, "AVIF");
}

}  // namespace plume
