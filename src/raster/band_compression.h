// SPDX-License-Identifier: MIT
#pragma once
// Internal: zstd for the history's bands of rows (aside.cpp). Built into the zstd module where
// codecs are modules, so that a program start maps no libzstd.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plume::detail {

// The bytes compressed at level. Throws Error.
std::vector<std::uint8_t> compress_band(std::span<const std::uint8_t> bytes, int level);

// Decompresses band into dst; false unless it gives exactly want bytes. Throws Error when no
// decompressor can be made.
bool decompress_band(std::span<const std::uint8_t> band, std::uint8_t* dst, std::size_t want);

}  // namespace plume::detail
