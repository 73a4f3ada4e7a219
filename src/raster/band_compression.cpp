// SPDX-License-Identifier: MIT
#include "raster/band_compression.h"

#include <zstd.h>

#include <string>

#include "plume/error.h"

namespace plume::detail {

namespace {

// One context of each kind a thread, kept: making one costs a few hundred kilobytes cleared.
ZSTD_CCtx* compressor() {
    struct Kept {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ~Kept() { ZSTD_freeCCtx(context); }
    };
    // Built on a thread's first call and freed when that thread ends, so threads never share a
    // context and need no lock.
    thread_local Kept kept;
    if (!kept.context) throw Error("out of memory while compressing a history state");
    return kept.context;
}

ZSTD_DCtx* decompressor() {
    struct Kept {
        ZSTD_DCtx* context = ZSTD_createDCtx();
        ~Kept() { ZSTD_freeDCtx(context); }
    };
    thread_local Kept kept;
    // A failed creation leaves the null in place, so later calls on this thread throw again rather
    // than retry.
    if (!kept.context) throw Error("out of memory while decompressing a history state");
    return kept.context;
}

}  // namespace

std::vector<std::uint8_t> compress_band(std::span<const std::uint8_t> bytes, int level) {
    thread_local std::vector<std::uint8_t> out;
    // Room for the worst case, so incompressible bytes still fit; the scratch keeps its capacity
    // between calls.
    out.resize(ZSTD_compressBound(bytes.size()));
    const std::size_t size = ZSTD_compressCCtx(compressor(), out.data(), out.size(), bytes.data(), bytes.size(), level);
    if (ZSTD_isError(size)) throw Error(std::string("cannot compress a history state: ") + ZSTD_getErrorName(size));
    // Copies out just the compressed bytes, leaving the oversized scratch behind.
    return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size)};
}

bool decompress_band(std::span<const std::uint8_t> band, std::uint8_t* dst, std::size_t want) {
    const std::size_t got = ZSTD_decompressDCtx(decompressor(), dst, want, band.data(), band.size());
    // A longer band fails as an error because dst has room for want only; a shorter one fails the
    // comparison, with dst already partly overwritten.
    return !ZSTD_isError(got) && got == want;
}

}  // namespace plume::detail
