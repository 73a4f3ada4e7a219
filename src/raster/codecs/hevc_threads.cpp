// SPDX-License-Identifier: MIT
#include "raster/codecs/hevc_threads.h"
#include "raster/codecs/hevc_sps.h"

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>

namespace plume {

namespace {

constexpr heif_error kOk{heif_error_Ok, heif_suberror_Unspecified, "Success"};

heif_error plugin_error(heif_suberror_code sub, const char* message) {
    return heif_error{heif_error_Decoder_plugin_error, sub, message};
}

struct Decoder {
    de265_decoder_context* ctx = nullptr;
    HevcSizeGuard guard;
};

const char* name() { return "libde265 HEVC decoder, several threads"; }

// The library's tables are set up once; libheif's own back end may have done it already
// (the call counts, and the tables stay for the life of the process).
void init() {
    static std::once_flag once;
    std::call_once(once, [] { de265_init(); });
}

int supports(heif_compression_format format) {
    // Above the priority of libheif's own back end (100), so this one is chosen.
    return format == heif_compression_HEVC ? 150 : 0;
}

template <int Threads>
heif_error new_decoder(void** out) {
    auto* decoder = new (std::nothrow) Decoder;
    if (!decoder) return heif_error{heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
    decoder->ctx = de265_new_decoder();
    if (!decoder->ctx) {
        delete decoder;
        return heif_error{heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
    }
    // Without threads started, libde265 decodes in the caller; with them, wavefront rows and
    // tiles of one picture go to the workers side by side.
    de265_start_worker_threads(decoder->ctx, Threads);
    *out = decoder;
    return kOk;
}

void free_decoder(void* raw) {
    auto* decoder = static_cast<Decoder*>(raw);
    de265_free_decoder(decoder->ctx);
    delete decoder;
    return_free_memory();  // before libheif's colour conversion allocates the picture again
}

void set_strict(void*, int) {}

// libheif hands over the parameter sets and then the picture's slices, each NAL unit after a
// 4-byte big-endian length.
heif_error push_data(void* raw, const void* data, std::size_t size) {
    auto* decoder = static_cast<Decoder*>(raw);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t at = 0;
    while (at < size) {
        if (size - at < 4) return plugin_error(heif_suberror_End_of_data, "");
        const std::uint32_t length = (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
                                     (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
        at += 4;
        if (length > size - at) return plugin_error(heif_suberror_End_of_data, "");
        if (!decoder->guard.admit(std::span(bytes + at, length))) {
            return plugin_error(heif_suberror_Unspecified, "a parameter set declares a larger picture than the first");
        }
        de265_push_NAL(decoder->ctx, bytes + at, static_cast<int>(length), 0, nullptr);
        at += length;
    }
    return kOk;
}

// The decoded planes, copied into an image of libheif's, with the stream's colour
// description (the container's, where there is one, takes its place later).
heif_error hand_over(const de265_image* picture, heif_image** out) {
    const de265_chroma chroma = de265_get_chroma_format(picture);
    const bool mono = chroma == de265_chroma_mono;
    heif_image* image = nullptr;
    heif_error err = heif_image_create(de265_get_image_width(picture, 0), de265_get_image_height(picture, 0),
                                       mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                       static_cast<heif_chroma>(chroma), &image);
    if (err.code != heif_error_Ok) return err;
    const int depth = de265_get_bits_per_pixel(picture, 0);
    constexpr std::array<heif_channel, 3> channels{heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (int c = 0; c < (mono ? 1 : 3); ++c) {
        if (de265_get_bits_per_pixel(picture, c) != depth) {
            heif_image_release(image);
            return heif_error{heif_error_Unsupported_feature, heif_suberror_Unsupported_color_conversion,
                              "Channels with different number of bits per pixel are not supported"};
        }
        const int width = de265_get_image_width(picture, c), height = de265_get_image_height(picture, c);
        if (width <= 0 || height <= 0) {
            heif_image_release(image);
            return plugin_error(heif_suberror_Invalid_image_size, "");
        }
        err = heif_image_add_plane(image, channels[static_cast<std::size_t>(c)], width, height, depth);
        if (err.code != heif_error_Ok) {
            heif_image_release(image);
            return err;
        }
        int src_stride = 0, dst_stride = 0;
        const std::uint8_t* src = de265_get_image_plane(picture, c, &src_stride);
        std::uint8_t* dst = heif_image_get_plane(image, channels[static_cast<std::size_t>(c)], &dst_stride);
        const std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>((depth + 7) / 8);
        for (int y = 0; y < height; ++y) {
            std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dst_stride, src + static_cast<std::ptrdiff_t>(y) * src_stride, row);
        }
    }

    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    if (nclx) {
        // Values the library does not know are left at its defaults.
        heif_nclx_color_profile_set_color_primaries(nclx, static_cast<std::uint16_t>(de265_get_image_colour_primaries(picture)));
        heif_nclx_color_profile_set_transfer_characteristics(
            nclx, static_cast<std::uint16_t>(de265_get_image_transfer_characteristics(picture)));
        heif_nclx_color_profile_set_matrix_coefficients(nclx,
                                                        static_cast<std::uint16_t>(de265_get_image_matrix_coefficients(picture)));
        nclx->full_range_flag = static_cast<std::uint8_t>(de265_get_image_full_range_flag(picture) != 0);
        heif_image_set_nclx_color_profile(image, nclx);
        heif_nclx_color_profile_free(nclx);
    }
    *out = image;
    return kOk;
}

heif_error decode_image(void* raw, heif_image** out) {
    auto* decoder = static_cast<Decoder*>(raw);
    *out = nullptr;
    de265_flush_data(decoder->ctx);
    // An item holds one picture; should a stream hold more, the last one is kept.
    int more = 0;
    do {
        more = 0;
        if (de265_decode(decoder->ctx, &more) != DE265_OK) break;
        if (const de265_image* picture = de265_get_next_picture(decoder->ctx)) {
            if (*out) heif_image_release(std::exchange(*out, nullptr));
            const heif_error err = hand_over(picture, out);
            de265_release_next_picture(decoder->ctx);
            if (err.code != heif_error_Ok) return err;
        }
    } while (more);
    return kOk;
}

template <int Threads>
constexpr heif_decoder_plugin plugin() {
    heif_decoder_plugin p{};
    p.plugin_api_version = 3;
    p.get_plugin_name = name;
    p.init_plugin = init;
    p.deinit_plugin = nullptr;
    p.does_support_format = supports;
    p.new_decoder = new_decoder<Threads>;
    p.free_decoder = free_decoder;
    p.push_data = push_data;
    p.decode_image = decode_image;
    p.set_strict_decoding = set_strict;
    p.id_name = "libde265-threads";
    return p;
}

template <std::size_t... I>
constexpr std::array<heif_decoder_plugin, sizeof...(I)> plugins(std::index_sequence<I...>) {
    return {plugin<static_cast<int>(I) + 1>()...};
}

constexpr std::array<heif_decoder_plugin, kMaxHevcThreads> kPlugins =
    plugins(std::make_index_sequence<static_cast<std::size_t>(kMaxHevcThreads)>());

}  // namespace

const heif_decoder_plugin* threaded_hevc_decoder(int threads) {
    return &kPlugins[static_cast<std::size_t>(std::clamp(threads, 1, kMaxHevcThreads) - 1)];
}

void return_free_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void use_threaded_hevc(heif_context* ctx, int threads) {
    if (threads <= 1) return;
    heif_register_decoder(ctx, threaded_hevc_decoder(threads));
}

}  // namespace plume
