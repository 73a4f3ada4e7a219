// SPDX-License-Identifier: MIT
// The zstd module's entry point (see codec_module.h): the history's band compression.
#include "raster/band_compression.h"
#include "raster/codecs/codec_module.h"

extern "C" __attribute__((visibility("default"))) const plume::module::Zstd* plume_zstd_module() {
    static const plume::module::Zstd table{plume::module::kVersion, plume::detail::compress_band,
                                           plume::detail::decompress_band};
    return &table;
}
