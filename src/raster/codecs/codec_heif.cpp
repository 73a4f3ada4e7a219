// SPDX-License-Identifier: MIT
// HEIF and AVIF codecs (libheif, with its HEVC and AV1 back ends): the same container, told
// apart by its brands.
//
// Reading. The primary image only (libheif gives no access to the frames of a sequence). It
// is "RGBA" when the file has an alpha plane and "RGB" otherwise, whatever its coding; pictures
// of 10 or 12 bits are reduced to 8 with rounding, and a grey plane is read at its own depth
// with its full or limited range. The file's clean aperture, rotation and mirroring are applied
// in the order the file lists them, so the size announced (worked out from the boxes by
// heif_layout.cpp) and the pixels are as the picture is meant to be seen, and no "orientation"
// is set. An embedded ICC profile becomes "icc_profile"; a coded
// colour description (nclx) is turned into an equivalent profile. EXIF becomes "exif" (the TIFF
// structure, without the offset word or an "Exif" prefix, its Orientation tag set to 1 since
// the pixels are upright) and XMP becomes "xmp" (the packet as text). All of it comes from the
// container, so `info` decodes no pixels. HEVC pictures decode on several cores: one coded
// picture on libde265's worker threads (hevc_threads.h), a grid's tiles side by side.
//
// Writing: "RGB", "RGBA" and "L" as one still image; "quality" 1-100 (default 75) is the
// encoder's own 0-100 scale. AVIF goes through our own libaom back end (av1_encoder.h) at
// speed 6 with full colour resolution, taking the rows as they come; HEIF through x265 (4:2:0)
// when the system's libheif has it. ICC profile, EXIF and XMP in the metadata are written along.
#include <libheif/heif.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "raster/c_handle.h"
#include "raster/file_map.h"
#include "raster/codecs/av1_encoder.h"
#include "raster/codecs/codec.h"
#include "raster/codecs/exif.h"
#include "raster/codecs/heif_layout.h"
#include "raster/codecs/hevc_grid.h"
#include "raster/codecs/hevc_threads.h"
#include "raster/codecs/nclx_profile.h"
#include "raster/codecs/ycbcr.h"
#include "plume/ops.h"
#include "plume/parallel.h"

namespace plume {

namespace {


void init_libheif() {
    // Loads the back-end plugins once; never undone, the codecs live as long as the process.
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

using Context = detail::CHandle<heif_context, heif_context_free>;
using Handle = detail::CHandle<heif_image_handle, heif_image_handle_release>;
using HeifImage = detail::CHandle<heif_image, heif_image_release>;
using Nclx = detail::CHandle<heif_color_profile_nclx, heif_nclx_color_profile_free>;

Context new_context() {
    init_libheif();
    Context ctx(heif_context_alloc());
    if (!ctx) throw Error("not enough memory for the HEIF library");
    return ctx;
}

// One line for the user: what failed, and libheif's own words for why.
[[noreturn]] void throw_heif(const char* format, const char* what, const heif_error& err) {
    std::string text = std::string(format) + " " + what;
    if (err.code == heif_error_Memory_allocation_error && err.subcode == heif_suberror_Security_limit_exceeded) {
        text = std::string(format) + " image is too large";  // a claimed size, refused before any memory is taken
    } else if (err.code == heif_error_Memory_allocation_error) {
        throw Error("not enough memory to read the " + std::string(format) + " data");
    }
    if (err.code == heif_error_Unsupported_feature || err.code == heif_error_Unsupported_filetype) {
        text = std::string("the ") + format + " file uses a feature Plume cannot read";
    }
    if (err.message && *err.message) {
        std::string reason = err.message;
        std::replace(reason.begin(), reason.end(), '\n', ' ');
        while (!reason.empty() && reason.back() == ' ') reason.pop_back();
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
            Nclx nclx(raw);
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

// 8-bit values for every sample of a plane of the given depth: full range spreads 0..2^d-1
// over 0..255, limited ("video") range maps 16..235 (times 2^(d-8)) to 0..255 and clips the
// footroom and headroom; both rounded to nearest.
std::vector<std::uint8_t> grey_levels(int depth, bool full_range) {
    depth = std::clamp(depth, 1, 16);
    const std::uint32_t top = (1u << depth) - 1;
    std::vector<std::uint8_t> lut(std::size_t{top} + 1);
    if (full_range || depth < 8) {
        for (std::uint32_t v = 0; v <= top; ++v) lut[v] = static_cast<std::uint8_t>((v * 255 + top / 2) / top);
        return lut;
    }
    const std::int64_t black = std::int64_t{16} << (depth - 8), span = std::int64_t{219} << (depth - 8);
    for (std::uint32_t v = 0; v <= top; ++v) {
        const std::int64_t scaled = (v - black) * 255;
        const std::int64_t level = scaled <= 0 ? 0 : (2 * scaled + span) / (2 * span);
        lut[v] = static_cast<std::uint8_t>(std::min<std::int64_t>(level, 255));
    }
    return lut;
}

// Gives the whole pages within [data, data + size) back to the system, for memory that is read
// once and then only freed: a later read would see zeros.
void discard_pages(const std::uint8_t* data, std::size_t size) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t last = (start + size) & ~(page - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// One plane of a decoded picture, samples of 8 bits or of 16 (in the machine's order).
struct Plane {
    const std::uint8_t* data = nullptr;
    int stride = 0;
    int depth = 8;
    std::uint32_t sample(int x, int y) const {
        const std::uint8_t* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        if (depth <= 8) return row[x];
        std::uint16_t v;
        std::memcpy(&v, row + 2 * static_cast<std::ptrdiff_t>(x), 2);
        return v;
    }
};

// The file's transforms applied to the stored picture, for pictures libheif cannot transform.
Image transformed(Image img, const HeifLayout& layout) {
    using T = Transpose;
    for (const HeifLayout::Step& step : layout.steps) {
        switch (step.kind) {
            case HeifLayout::Kind::Crop:
                img = crop(img, Box{step.left, step.top, step.left + step.width, step.top + step.height});
                break;
            case HeifLayout::Kind::Turn:
                img = transpose(img, step.quarter_turns == 1   ? T::Rotate90CounterClockwise
                                     : step.quarter_turns == 2 ? T::Rotate180
                                                               : T::Rotate90Clockwise);
                break;
            case HeifLayout::Kind::Mirror:
                img = transpose(img, step.axis == HeifLayout::Axis::TopBottom ? T::FlipTopBottom : T::FlipLeftRight);
                break;
        }
    }
    return img;
}

// JPEG's YCbCr matrix, or none said (libheif then takes BT.601's).
bool is_bt601(heif_matrix_coefficients matrix) {
    return matrix == heif_matrix_coefficients_ITU_R_BT_601_6 || matrix == heif_matrix_coefficients_ITU_R_BT_470_6_System_B_G ||
           matrix == heif_matrix_coefficients_unspecified;
}

// The file as libheif is to read it: the mapped bytes with a few words changed.
struct PatchedReading {
    std::span<const std::uint8_t> file;
    std::vector<HeifPatch> patches;
    std::size_t position = 0;
};

const heif_reader kPatchedReader = {
    1,
    [](void* self) -> std::int64_t { return static_cast<std::int64_t>(static_cast<PatchedReading*>(self)->position); },
    [](void* data, std::size_t size, void* self) -> int {
        auto& r = *static_cast<PatchedReading*>(self);
        if (size > r.file.size() - r.position) return 1;
        if (size == 0) return 0;  // libheif may ask for nothing, with no buffer
        auto* out = static_cast<std::uint8_t*>(data);
        std::memcpy(out, r.file.data() + r.position, size);
        for (const HeifPatch& p : r.patches) {
            for (std::size_t i = 0; i < p.bytes.size(); ++i) {
                const std::size_t at = p.offset + i;
                if (at >= r.position && at < r.position + size) out[at - r.position] = p.bytes[i];
            }
        }
        r.position += size;
        return 0;
    },
    [](std::int64_t position, void* self) -> int {
        auto& r = *static_cast<PatchedReading*>(self);
        if (position < 0 || static_cast<std::uint64_t>(position) > r.file.size()) return 1;
        r.position = static_cast<std::size_t>(position);
        return 0;
    },
    [](std::int64_t target, void* self) -> heif_reader_grow_status {
        return target >= 0 && static_cast<std::uint64_t>(target) <= static_cast<PatchedReading*>(self)->file.size()
                   ? heif_reader_grow_status_size_reached
                   : heif_reader_grow_status_size_beyond_eof;
    },
};

class HeifFileDecoder : public SingleFrameDecoder {
public:
    HeifFileDecoder(FileData data, const char* format) : data_(std::move(data)), format_(format), ctx_(new_context()) {
        // Our own reading of the boxes comes first: it is bounded, and refuses what would make
        // libheif's reading allocate far more than the file could hold. libheif keeps its own
        // limit on each side; the pixel count is checked below, on the sizes the headers give,
        // before anything is decoded.
        layout_ = read_heif_layout(std::span<const std::uint8_t>(data_->data(), data_->size()), format_);
        const std::span<const std::uint8_t> file(data_->data(), data_->size());
        reading_ = PatchedReading{file, heif_reading_patches(file), 0};
        heif_error err = reading_.patches.empty()
                             ? heif_context_read_from_memory_without_copy(ctx_.get(), file.data(), file.size(), nullptr)
                             : heif_context_read_from_reader(ctx_.get(), &kPatchedReader, &reading_, nullptr);
        if (err.code != heif_error_Ok) throw_heif(format_, "data is damaged", err);
        heif_image_handle* raw = nullptr;
        err = heif_context_get_primary_image_handle(ctx_.get(), &raw);
        if (err.code != heif_error_Ok || !raw) throw_heif(format_, "file holds no image", err);
        handle_.reset(raw);

        // The stored size must be allowed (the layout reader checks it as it reads it, and
        // libheif's size property is checked too); the crop and rotation make no more pixels.
        check_dimensions(heif_image_handle_get_ispe_width(raw), heif_image_handle_get_ispe_height(raw));
        width_ = layout_.width;
        height_ = layout_.height;
        alpha_ = heif_image_handle_has_alpha_channel(raw) != 0;
        premultiplied_ = alpha_ && heif_image_handle_is_premultiplied_alpha(raw) != 0;
        bits_ = std::max(heif_image_handle_get_luma_bits_per_pixel(raw), 8);
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(raw, &nclx).code == heif_error_Ok && nclx) {
            const Nclx owned(nclx);
            full_range_ = nclx->full_range_flag != 0;
            range_known_ = true;
            bt601_ = is_bt601(nclx->matrix_coefficients);
        }
        info_ = handle_metadata(raw);
    }

    FrameInfo frame_info() const override { return {width_, height_, alpha_ ? Mode::RGBA : Mode::RGB}; }

    std::optional<Metadata> header_metadata() override { return info_; }

    Image decode() override {
        detail::CHandle<heif_decoding_options, heif_decoding_options_free> options(heif_decoding_options_alloc());
        if (!options) throw Error("not enough memory for the HEIF library");
        options->convert_hdr_to_8bit = 0;  // rounded below; libheif would cut the low bits
        // libheif applies the file's transforms, except the mirror of a picture of more than
        // 8 bits, which it cannot do: such pictures are transformed here once they are 8-bit.
        // (Not always here: libheif 1.15 transforms an alpha plane even when told not to.)
        const bool transform_here = bits_ > 8 && layout_.mirrors();
        options->ignore_transformations = transform_here ? 1 : 0;
        share_decoding_work();
        Image img = layout_.monochrome ? decode_grey(options.get(), transform_here) : decode_colour(options.get(), transform_here);
        return_free_memory();  // what libheif freed on the way, before the caller's own work
        if (premultiplied_) unpremultiply(img);
        if (transform_here) img = transformed(std::move(img), layout_);
        img.info() = info_;
        return img;
    }

    // 8-bit 4:2:0 HEVC without alpha, where no clean aperture cuts the colour planes' pixel
    // pairs apart, and where the colour description, if any, gives BT.601's matrix. libheif
    // turns and mirrors a coded picture's planes itself (and a grid of one tile's). A grid of
    // more tiles qualifies when they are plain HEVC pictures: they are decoded, and the
    // planes turned and mirrored, here (hevc_grid.h).
    bool stores_ycbcr420() const override {
        if (!layout_.ycbcr420_8bit || alpha_ || layout_.monochrome || !bt601_) return false;
        if (layout_.tiles > 1 && layout_.hevc_tiles.empty()) return false;
        return std::none_of(layout_.steps.begin(), layout_.steps.end(),
                            [](const HeifLayout::Step& s) { return s.kind == HeifLayout::Kind::Crop; });
    }

    // The planes as decoded. libheif's RGB conversion reads them with the colour
    // description's matrix and range, full-range BT.601 where there is none, so they are
    // handed over with that range where the matrix is BT.601's, the JPEG one.
    std::optional<YCbCr420> decode_ycbcr420() override {
        if (!stores_ycbcr420()) return std::nullopt;
        if (layout_.tiles > 1) {
            std::optional<YCbCr420> grid = decode_hevc_grid(layout_, detail::threads_available(), full_range_, format_);
            return_free_memory();
            return grid;
        }
        detail::CHandle<heif_decoding_options, heif_decoding_options_free> options(heif_decoding_options_alloc());
        if (!options) throw Error("not enough memory for the HEIF library");
        share_decoding_work();
        // Asked for in the form it is coded in, libheif converts nothing (left undefined, it
        // would make RGB).
        HeifImage picture = decode_as(options.get(), heif_colorspace_YCbCr, heif_chroma_420, heif_channel_Y, false);
        return_free_memory();
        heif_image* raw = picture.get();
        if (heif_image_get_colorspace(raw) != heif_colorspace_YCbCr || heif_image_get_chroma_format(raw) != heif_chroma_420) {
            return std::nullopt;
        }
        YCbCr420 planes;
        planes.width = picture_width_;
        planes.height = picture_height_;
        constexpr std::array<heif_channel, 3> channels{heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
        for (std::size_t c = 0; c < 3; ++c) {
            const int want_width = c == 0 ? picture_width_ : (picture_width_ + 1) / 2;
            const int want_height = c == 0 ? picture_height_ : (picture_height_ + 1) / 2;
            if (heif_image_get_width(raw, channels[c]) != want_width || heif_image_get_height(raw, channels[c]) != want_height ||
                heif_image_get_bits_per_pixel(raw, channels[c]) != 8) {
                return std::nullopt;
            }
            const Plane p = plane(picture, channels[c]);
            planes.planes[c] = p.data;
            planes.strides[c] = p.stride;
        }
        // The stream's own description stands where the container gives none.
        heif_color_profile_nclx* raw_nclx = nullptr;
        if (heif_image_get_nclx_color_profile(raw, &raw_nclx).code == heif_error_Ok && raw_nclx) {
            const Nclx nclx(raw_nclx);
            if (!is_bt601(nclx->matrix_coefficients)) return std::nullopt;
            planes.full_range = nclx->full_range_flag != 0;
        }
        planes.owner = std::shared_ptr<heif_image>(picture.release(), heif_image_release);
        return planes;
    }

private:
    // A single coded picture goes to libde265's worker threads; the tiles of a grid (phones
    // write 512 x 512 ones) are decoded side by side by libheif, each on one thread. A caller
    // that keeps the cores busy already (a batch) decodes on its own thread.
    void share_decoding_work() {
        const int threads = detail::threads_available();
        if (layout_.tiles > 1) {
            heif_context_set_max_decoding_threads(ctx_.get(), threads > 1 ? threads : 0);
        } else {
            use_threaded_hevc(ctx_.get(), threads);
        }
    }

    // The decoded picture, of the stored size when untransformed, else of the size to show.
    HeifImage decode_as(heif_decoding_options* options, heif_colorspace space, heif_chroma chroma, heif_channel channel,
                        bool untransformed) {
        heif_image* raw = nullptr;
        const heif_error err = heif_decode_image(handle_.get(), &raw, space, chroma, options);
        HeifImage picture(raw);
        if (err.code != heif_error_Ok || !picture) throw_heif(format_, "image data is damaged", err);
        picture_width_ = untransformed ? layout_.stored_width : width_;
        picture_height_ = untransformed ? layout_.stored_height : height_;
        if (heif_image_get_width(raw, channel) != picture_width_ || heif_image_get_height(raw, channel) != picture_height_) {
            throw Error(std::string(format_) + " image data does not match its header");
        }
        return picture;
    }

    Plane plane(const HeifImage& picture, heif_channel channel) const {
        Plane p;
        p.data = heif_image_get_plane_readonly(picture.get(), channel, &p.stride);
        if (!p.data) throw Error(std::string(format_) + " image data is damaged");
        p.depth = heif_image_get_bits_per_pixel_range(picture.get(), channel);
        return p;
    }

    Image new_picture() const { return Image::uninitialized(alpha_ ? Mode::RGBA : Mode::RGB, picture_width_, picture_height_); }

    // Colour, as libheif converts it to RGB.
    Image decode_colour(heif_decoding_options* options, bool untransformed) {
        if (bits_ <= 8) return decode_colour_planes(options, untransformed);
        const heif_chroma chroma = alpha_ ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE;
        HeifImage picture = decode_as(options, heif_colorspace_RGB, chroma, heif_channel_interleaved, untransformed);
        int stride = 0;
        const std::uint8_t* data = heif_image_get_plane_readonly(picture.get(), heif_channel_interleaved, &stride);
        if (!data) throw Error(std::string(format_) + " image data is damaged");

        Image img = new_picture();
        const std::size_t samples = img.row_bytes();
        const int depth = heif_image_get_bits_per_pixel_range(picture.get(), heif_channel_interleaved);
        const std::uint32_t top = (1u << std::clamp(depth, 9, 16)) - 1;
        for (int y = 0; y < img.height(); ++y) {
            const std::uint8_t* src = data + static_cast<std::ptrdiff_t>(y) * stride;
            std::uint8_t* dst = img.mutable_row(y);
            for (std::size_t i = 0; i < samples; ++i) {
                const std::uint32_t v = std::min<std::uint32_t>(src[2 * i] | (src[2 * i + 1] << 8), top);
                dst[i] = static_cast<std::uint8_t>((v * 255 + top / 2) / top);
            }
        }
        return img;
    }

    // 8-bit colour asked of libheif as separate R, G, B (and alpha) planes and interleaved
    // here. The values are those of libheif's interleaved output, which it makes from these
    // very planes; but asked for that, libheif holds the planes and the interleaved picture
    // at once, and the copy into the image would come on top: a third picture-sized buffer.
    // Here the plane pages already read are handed back as the rows are interleaved, so the
    // planes and the image together stay near one picture's size.
    Image decode_colour_planes(heif_decoding_options* options, bool untransformed) {
        HeifImage picture = decode_as(options, heif_colorspace_RGB, heif_chroma_444, heif_channel_R, untransformed);
        const int samples = alpha_ ? 4 : 3;
        constexpr std::array<heif_channel, 4> channels{heif_channel_R, heif_channel_G, heif_channel_B, heif_channel_Alpha};
        std::array<Plane, 4> planes;
        for (int c = 0; c < samples; ++c) {
            const heif_channel channel = channels[static_cast<std::size_t>(c)];
            planes[static_cast<std::size_t>(c)] = plane(picture, channel);
            if (heif_image_get_width(picture.get(), channel) != picture_width_ ||
                heif_image_get_height(picture.get(), channel) != picture_height_ ||
                heif_image_get_bits_per_pixel(picture.get(), channel) != 8) {
                throw Error(std::string(format_) + " image data does not match its header");
            }
        }
        Image img = new_picture();
        std::uint8_t* out = img.mutable_data();
        const std::size_t out_stride = img.row_bytes();
        const int width = img.width();
        constexpr int kRows = 64;  // rows interleaved before their plane pages are handed back
        const int strips = (img.height() + kRows - 1) / kRows;
        detail::parallel_for(strips, 1, 1, [&](int s0, int s1) {
            for (int s = s0; s < s1; ++s) {
                const int y0 = s * kRows, y1 = std::min(img.height(), y0 + kRows);
                for (int y = y0; y < y1; ++y) {
                    std::uint8_t* dst = out + static_cast<std::size_t>(y) * out_stride;
                    const std::uint8_t* r = planes[0].data + static_cast<std::ptrdiff_t>(y) * planes[0].stride;
                    const std::uint8_t* g = planes[1].data + static_cast<std::ptrdiff_t>(y) * planes[1].stride;
                    const std::uint8_t* bl = planes[2].data + static_cast<std::ptrdiff_t>(y) * planes[2].stride;
                    if (samples == 4) {
                        const std::uint8_t* a = planes[3].data + static_cast<std::ptrdiff_t>(y) * planes[3].stride;
                        for (int x = 0; x < width; ++x, dst += 4) {
                            dst[0] = r[x];
                            dst[1] = g[x];
                            dst[2] = bl[x];
                            dst[3] = a[x];
                        }
                    } else {
                        for (int x = 0; x < width; ++x, dst += 3) {
                            dst[0] = r[x];
                            dst[1] = g[x];
                            dst[2] = bl[x];
                        }
                    }
                }
                for (int c = 0; c < samples; ++c) {
                    const Plane& p = planes[static_cast<std::size_t>(c)];
                    discard_pages(p.data + static_cast<std::ptrdiff_t>(y0) * p.stride,
                                  static_cast<std::size_t>(y1 - y0) * static_cast<std::size_t>(p.stride));
                }
            }
        });
        return img;
    }

    // A grey plane read at its own depth with the range the colour description gives (libheif
    // 1.15's conversion ignores limited range); the picture stays "RGB" or "RGBA" like every
    // other one of these formats.
    Image decode_grey(heif_decoding_options* options, bool untransformed) {
        // As decoded, with no conversion: libheif's HEVC back end hands 4:0:0 pictures over with
        // neutral colour planes, which only its RGB conversion would accept as grey.
        HeifImage picture = decode_as(options, heif_colorspace_undefined, heif_chroma_undefined, heif_channel_Y, untransformed);
        if (!range_known_) {
            heif_color_profile_nclx* nclx = nullptr;
            if (heif_image_get_nclx_color_profile(picture.get(), &nclx).code == heif_error_Ok && nclx) {
                const Nclx owned(nclx);
                full_range_ = nclx->full_range_flag != 0;
            }
        }
        const Plane grey = plane(picture, heif_channel_Y);
        const std::vector<std::uint8_t> levels = grey_levels(grey.depth, full_range_);
        Plane alpha;
        std::vector<std::uint8_t> alpha_levels;
        if (alpha_) {
            alpha = plane(picture, heif_channel_Alpha);
            if (heif_image_get_width(picture.get(), heif_channel_Alpha) != picture_width_ ||
                heif_image_get_height(picture.get(), heif_channel_Alpha) != picture_height_) {
                throw Error(std::string(format_) + " image data does not match its header");
            }
            alpha_levels = grey_levels(alpha.depth, true);
        }
        const std::uint32_t grey_top = static_cast<std::uint32_t>(levels.size() - 1);
        const std::uint32_t alpha_top = alpha_ ? static_cast<std::uint32_t>(alpha_levels.size() - 1) : 0;

        Image img = new_picture();
        const int bands = alpha_ ? 4 : 3;
        for (int y = 0; y < img.height(); ++y) {
            std::uint8_t* dst = img.mutable_row(y);
            for (int x = 0; x < img.width(); ++x, dst += bands) {
                dst[0] = dst[1] = dst[2] = levels[std::min(grey.sample(x, y), grey_top)];
                if (alpha_) dst[3] = alpha_levels[std::min(alpha.sample(x, y), alpha_top)];
            }
        }
        return img;
    }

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
    PatchedReading reading_;  // before ctx_, which reads through it to the end
    Context ctx_;
    Handle handle_;
    HeifLayout layout_;
    int width_ = 0, height_ = 0;                  // as shown
    int picture_width_ = 0, picture_height_ = 0;  // as libheif hands the picture over
    int bits_ = 8;
    bool alpha_ = false;
    bool premultiplied_ = false;
    bool full_range_ = true;  // what libheif also takes when the file does not say
    bool range_known_ = false;
    bool bt601_ = true;       // the matrix the container gives, if it gives one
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

// What both formats check before any work: the mode, the size and the quality.
int checked_quality(Mode mode, int width, int height, const SaveOptions& options, const char* format) {
    if (mode != Mode::RGB && mode != Mode::RGBA && mode != Mode::L) throw_unsupported_mode(format, mode);
    if (width < 1 || height < 1) throw Error(std::string(format) + " cannot store an empty image");
    const int quality = options.quality.value_or(75);
    if (quality < 1 || quality > 100) {
        throw Error(std::string(format) + " quality must be between 1 and 100, not " + std::to_string(quality));
    }
    return quality;
}

using Encoder = detail::CHandle<heif_encoder, heif_encoder_release>;

HeifImage new_picture(int width, int height, heif_colorspace space, heif_chroma chroma, const char* format) {
    heif_image* raw = nullptr;
    const heif_error err = heif_image_create(width, height, space, chroma, &raw);
    if (err.code != heif_error_Ok || !raw) throw_encode(format, err);
    return HeifImage(raw);
}

std::uint8_t* add_plane(heif_image* picture, heif_channel channel, int width, int height, int* stride,
                        const char* format) {
    const heif_error err = heif_image_add_plane(picture, channel, width, height, 8);
    if (err.code != heif_error_Ok) throw_encode(format, err);
    std::uint8_t* plane = heif_image_get_plane(picture, channel, stride);
    if (!plane) throw Error("not enough memory to write the " + std::string(format) + " data");
    return plane;
}

// Codes the picture with the ICC profile, EXIF and XMP of info, and writes the file.
void encode_and_write(heif_context* ctx, heif_image* picture, heif_encoder* encoder, const Metadata& info, int width,
                      int height, const SaveOptions& options, Output& out, const char* format) {
    if (const Bytes* icc = bytes_value(info, key::icc_profile)) {
        heif_image_set_raw_color_profile(picture, "prof", icc->data(), icc->size());
    }
    heif_image_handle* raw_handle = nullptr;
    heif_error err = heif_context_encode_image(ctx, picture, encoder, nullptr, &raw_handle);
    if (err.code != heif_error_Ok || !raw_handle) throw_encode(format, err);
    Handle handle(raw_handle);
    if (const std::optional<Bytes> exif = exif_for_writing(info, width, height, options)) {
        heif_context_add_exif_metadata(ctx, raw_handle, exif->data(), static_cast<int>(exif->size()));
    }
    if (const std::optional<std::string> xmp = xmp_for_writing(info, width, height)) {
        heif_context_add_XMP_metadata(ctx, raw_handle, xmp->data(), static_cast<int>(xmp->size()));
    }

    Sink sink{&out, nullptr};
    heif_writer writer{1, write_to_output};
    err = heif_context_write(ctx, &writer, &sink);
    if (sink.failure) std::rethrow_exception(sink.failure);
    if (err.code != heif_error_Ok) throw_encode(format, err);
}

// HEIF: x265 through libheif, which converts the RGB copy to 4:2:0 itself.
void encode_heif_with_libheif(const Image& image, const SaveOptions& options, Output& out) {
    constexpr const char* format = "HEIF";
    const Mode mode = image.mode();
    const int quality = checked_quality(mode, image.width(), image.height(), options, format);
    init_libheif();
    if (!heif_have_encoder_for_format(heif_compression_HEVC)) {
        throw Error("Plume cannot write HEIF files here: the system's HEIF library has no HEVC encoder");
    }

    Context ctx = new_context();
    heif_encoder* raw_encoder = nullptr;
    const heif_error err = heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &raw_encoder);
    if (err.code != heif_error_Ok || !raw_encoder) throw_encode(format, err);
    Encoder encoder(raw_encoder);
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    // The usual 4:2:0 of phone photos.
    if (mode != Mode::L) heif_encoder_set_parameter_string(encoder.get(), "chroma", "420");

    const bool grey = mode == Mode::L;
    const heif_chroma layout = grey                 ? heif_chroma_monochrome
                               : mode == Mode::RGBA ? heif_chroma_interleaved_RGBA
                                                    : heif_chroma_interleaved_RGB;
    HeifImage picture = new_picture(image.width(), image.height(), grey ? heif_colorspace_monochrome : heif_colorspace_RGB,
                                    layout, format);
    int stride = 0;
    std::uint8_t* plane = add_plane(picture.get(), grey ? heif_channel_Y : heif_channel_interleaved, image.width(),
                                    image.height(), &stride, format);
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, image.row(y), image.row_bytes());
    }
    encode_and_write(ctx.get(), picture.get(), encoder.get(), image.info(), image.width(), image.height(), options, out,
                     format);
}

// AVIF: our own AV1 back end (av1_encoder.h), handed YCbCr 4:4:4 made here as the rows come,
// so no RGB copy of the picture is ever held, nor libheif's conversion of it. Full colour
// resolution, as the format's command-line encoder keeps by default: libheif upsamples
// subsampled colour by repetition, other decoders smoothly, and the two then disagree by
// several levels. Described as libheif describes what it converts (BT.601 matrix, full range,
// primaries and transfer unspecified).
void encode_avif_rows_with_libheif(const RowPicture& rows_of, const SaveOptions& options, RowFeed& feed, Output& out) {
    constexpr const char* format = "AVIF";
    const Mode mode = rows_of.mode;
    const int width = rows_of.width, height = rows_of.height;
    const int quality = checked_quality(mode, width, height, options, format);

    Context ctx = new_context();
    Encoder encoder(new_av1_encoder(ctx.get()));
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    // The back end's middle speed: what the command-line encoders use by default.
    heif_encoder_set_parameter_integer(encoder.get(), "speed", 6);
    heif_encoder_set_parameter_integer(encoder.get(), "threads", detail::compute_threads());

    const bool grey = mode == Mode::L, alpha = mode == Mode::RGBA;
    HeifImage picture = new_picture(width, height, grey ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                    grey ? heif_chroma_monochrome : heif_chroma_444, format);
    constexpr std::array<heif_channel, 4> channels{heif_channel_Y, heif_channel_Cb, heif_channel_Cr,
                                                   heif_channel_Alpha};
    std::array<std::uint8_t*, 4> planes{};
    std::array<int, 4> strides{};
    for (std::size_t c = 0; c < channels.size(); ++c) {
        if (grey ? c != 0 : (c == 3 && !alpha)) continue;
        planes[c] = add_plane(picture.get(), channels[c], width, height, &strides[c], format);
    }
    if (!grey) {
        Nclx nclx(heif_nclx_color_profile_alloc());
        if (!nclx) throw Error("not enough memory to write the AVIF data");
        nclx->color_primaries = heif_color_primaries_unspecified;
        nclx->transfer_characteristics = heif_transfer_characteristic_unspecified;
        nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
        nclx->full_range_flag = 1;
        heif_image_set_nclx_color_profile(picture.get(), nclx.get());
    }

    // Bands of rows, each band's conversion split over the cores.
    constexpr int kBand = 64;
    std::array<const std::uint8_t*, kBand> given{};
    const int samples = band_count(mode);
    for (int y = 0; y < height;) {
        const int count = feed.next(given.data(), std::min(kBand, height - y));
        if (count <= 0) throw Error("the picture's rows stopped before its last row");
        const auto row = [&](std::size_t c, int i) {
            return planes[c] ? planes[c] + static_cast<std::ptrdiff_t>(y + i) * strides[c] : nullptr;
        };
        if (grey) {
            for (int i = 0; i < count; ++i) {
                std::memcpy(row(0, i), given[static_cast<std::size_t>(i)], static_cast<std::size_t>(width));
            }
        } else {
            detail::parallel_for(count, 8, 1, [&](int i0, int i1) {
                for (int i = i0; i < i1; ++i) {
                    const YCbCrRow to{row(0, i), row(1, i), row(2, i), row(3, i)};
                    rgb_to_ycbcr(given[static_cast<std::size_t>(i)], samples, width, to);
                }
            });
        }
        y += count;
    }
    // The input file's pages are read: they need not stay in memory beside libaom's state.
    detail::release_mapped_pages();
    encode_and_write(ctx.get(), picture.get(), encoder.get(), *rows_of.info, width, height, options, out, format);
}

}  // namespace

std::unique_ptr<Decoder> open_heif(FileData data) { return std::make_unique<HeifFileDecoder>(std::move(data), "HEIF"); }
std::unique_ptr<Decoder> open_avif(FileData data) { return std::make_unique<HeifFileDecoder>(std::move(data), "AVIF"); }

void encode_heif(const Image& image, const SaveOptions& options, Output& out) {
    encode_heif_with_libheif(image, options, out);
}
void encode_avif(const Image& image, const SaveOptions& options, Output& out) {
    ImageRowFeed rows(image);
    encode_avif_rows_with_libheif({image.mode(), image.width(), image.height(), &image.info()}, options, rows, out);
}
void encode_avif_rows(const RowPicture& picture, const SaveOptions& options, RowFeed& rows, Output& out) {
    encode_avif_rows_with_libheif(picture, options, rows, out);
}

}  // namespace plume
