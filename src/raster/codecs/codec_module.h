// SPDX-License-Identifier: MIT
#pragma once
// Internal: the codecs built as modules of their own (HEIF and AVIF, JPEG XL), which pull in
// large libraries that most files never need. The core loads a module the first time one of
// its formats is used (codec_modules.cpp); the module hands back its entry points. A module
// uses the program's own Plume functions, so it belongs to the build it came with: the version
// below tells a stray one from another build apart.
#include "raster/codecs/codec.h"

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

}  // namespace plume::module

// Each module's one exported symbol.
extern "C" const plume::module::Heif* plume_heif_module();
extern "C" const plume::module::Jxl* plume_jxl_module();
