// SPDX-License-Identifier: MIT
// The WebP module's entry point (see codec_module.h and heif_module.cpp).
#include "raster/codecs/codec_module.h"

extern "C" __attribute__((visibility("default"))) const plume::module::Webp* plume_webp_module() {
    static const plume::module::Webp table{plume::module::kVersion, plume::open_webp, plume::encode_webp};
    return &table;
}
