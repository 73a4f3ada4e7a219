// SPDX-License-Identifier: MIT
// The TIFF module's entry point (see codec_module.h and heif_module.cpp).
#include "raster/codecs/codec_module.h"
#include "raster/codecs/tiff_encode.h"

extern "C" __attribute__((visibility("default"))) const plume::module::Tiff* plume_tiff_module() {
    static const plume::module::Tiff table{plume::module::kVersion, plume::open_tiff, plume::encode_tiff,
                                           plume::tiff::encode};
    return &table;
}
