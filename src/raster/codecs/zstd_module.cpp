// SPDX-License-Identifier: MIT
// The zstd module's entry point (see codec_module.h): libzstd's own functions, which the
// core's functions of the same names forward to.
#include "raster/codecs/codec_module.h"

extern "C" __attribute__((visibility("default"))) const plume::module::Zstd* plume_zstd_module() {
    static const plume::module::Zstd table{plume::module::kVersion, ZSTD_compressBound, ZSTD_createCCtx,
                                           ZSTD_freeCCtx,           ZSTD_compressCCtx,  ZSTD_createDCtx,
                                           ZSTD_freeDCtx,           ZSTD_decompressDCtx, ZSTD_isError,
                                           ZSTD_getErrorName};
    return &table;
}
