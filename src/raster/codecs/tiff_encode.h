// SPDX-License-Identifier: MIT
#pragma once
// Internal to the TIFF codec: the encoder with a chosen compression (benchmarks compare the
// default against others).
#include <cstdint>
#include <optional>

#include "raster/codecs/codec.h"

namespace plume::tiff {

// As encode_tiff, with libtiff's COMPRESSION_* code in place of the default one.
void encode(const Image& image, const SaveOptions& options, Output& out, std::optional<std::uint16_t> compression);

}  // namespace plume::tiff
