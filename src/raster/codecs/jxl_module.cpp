// SPDX-License-Identifier: MIT
// The JPEG XL module's entry point (see codec_module.h and heif_module.cpp).
#include "raster/codecs/codec_module.h"

extern "C" __attribute__((visibility("default"))) const plume::module::Jxl* plume_jxl_module() {
    static const plume::module::Jxl table{plume::module::kVersion, plume::open_jxl, plume::encode_jxl};
    return &table;
}
