// SPDX-License-Identifier: MIT
#pragma once
// Internal: the parts of Plume built as modules of their own, each pulling in libraries that
// most files never need: the codecs for HEIF and AVIF, JPEG XL, TIFF, WebP, GIF and the JPEG
// 2000 pictures inside ICNS, colour management (lcms) and zstd, which compresses the images
// a window's history sets aside. The core loads a module the first
// time one of its functions is used (codec_modules.cpp); the module hands back its entry
// points. A module uses the program's own Plume functions, so it belongs to the build it came
// with: the version below tells a stray one from another build apart.

#include <cstddef>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>
#include <optional>

#include "plume/colour.h"
#include "raster/codecs/codec.h"
#include "raster/codecs/jpeg2000.h"

namespace plume::module {

// Raised whenever the tables below or what they point at change shape.
inline constexpr int kVersion = 2;

using OpenFn = std::unique_ptr<Decoder> (*)(FileData data);
using EncodeFn = void (*)(const Image& image, const SaveOptions& options, Output& out);
using EncodeRowsFn = void (*)(const RowPicture& picture, const SaveOptions& options, RowFeed& rows, Output& out);
using PresentFn = bool (*)();

struct Heif {
    int version;
    OpenFn open_heif_fn;
    EncodeFn encode_heif_fn;
    OpenFn open_avif_fn;
    EncodeFn encode_avif_fn;
    PresentFn heif_encoder_present_fn;
    PresentFn avif_encoder_present_fn;
    EncodeRowsFn encode_avif_rows_fn;
};

struct Jxl {
    int version;
    OpenFn open_jxl_fn;
    EncodeFn encode_jxl_fn;
};

struct Tiff {
    int version;
    OpenFn open_tiff_fn;
    EncodeFn encode_tiff_fn;
    void (*encode_fn)(const Image& image, const SaveOptions& options, Output& out,
                      std::optional<std::uint16_t> compression);  // tiff_encode.h
};

struct Webp {
    int version;
    OpenFn open_webp_fn;
    EncodeFn encode_webp_fn;
};

struct Gif {
    int version;
    OpenFn open_gif_fn;
    EncodeFn encode_gif_fn;
};

struct Jpeg2000 {
    int version;
    Jpeg2000Info (*read_jpeg2000_info_fn)(std::span<const std::uint8_t> bytes, const char* container);
    Image (*decode_jpeg2000_fn)(std::span<const std::uint8_t> bytes, const char* container);
};

struct Colour {
    int version;
    ProfileFacts (*profile_facts_fn)(const Bytes& profile);
    Image (*to_srgb_fn)(const Image& image, const Bytes& profile);
    const Bytes& (*srgb_profile_fn)();
};

struct Zstd {
    int version;
    std::vector<std::uint8_t> (*compress_band_fn)(std::span<const std::uint8_t> bytes, int level);
    bool (*decompress_band_fn)(std::span<const std::uint8_t> band, std::uint8_t* dst, std::size_t want);
};

}  // namespace plume::module

// Each module's one exported symbol.
extern "C" const plume::module::Heif* plume_heif_module();
extern "C" const plume::module::Jxl* plume_jxl_module();
extern "C" const plume::module::Tiff* plume_tiff_module();
extern "C" const plume::module::Webp* plume_webp_module();
extern "C" const plume::module::Gif* plume_gif_module();
extern "C" const plume::module::Jpeg2000* plume_jpeg2000_module();
extern "C" const plume::module::Colour* plume_colour_module();
extern "C" const plume::module::Zstd* plume_zstd_module();
