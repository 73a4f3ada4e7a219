// SPDX-License-Identifier: MIT
#pragma once
// Internal: animated PNG (acTL, fcTL, fdAT chunks), read on top of the still PNG decoder.
#include <memory>

#include "raster/codecs/codec.h"

namespace plume {

// A decoder presenting every frame of an animated PNG composed as viewers show them, or
// nullptr when the file is not animated (or its animation chunks are unusable, in which case
// its default image is what it shows).
std::unique_ptr<Decoder> open_apng(const FileData& data);

// The still PNG decoder: the default image only (codec_png.cpp).
std::unique_ptr<Decoder> open_png_still(FileData data);

}  // namespace plume
