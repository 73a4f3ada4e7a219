// SPDX-License-Identifier: MIT
// The GIF module's entry point (see codec_module.h and heif_module.cpp).
#include "raster/codecs/codec_module.h"

extern "C" __attribute__((visibility("default"))) const plume::module::Gif* plume_gif_module() {
    static const plume::module::Gif table{plume::module::kVersion, plume::open_gif, plume::encode_gif};
    return &table;
}
