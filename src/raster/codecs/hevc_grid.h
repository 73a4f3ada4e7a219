// SPDX-License-Identifier: MIT
#pragma once
// The tiles of a HEIF grid (as phones store their photos) decoded by libde265 straight into
// YCbCr 4:2:0 planes of the whole picture. libheif 1.15 assembles a grid only in RGB, each
// tile converted on its own, so a JPEG written from it would take the picture through RGB
// and back; here the planes stay as coded.
#include <optional>

#include "raster/codecs/codec.h"
#include "raster/codecs/heif_layout.h"

namespace plume {

// The grid's picture from layout.hevc_tiles, the tiles decoded side by side on up to threads
// threads, then turned and mirrored by layout.steps (layout.width x layout.height), with
// full_range as given (the grid's colour description). nullopt where a step is a clean
// aperture (it may cut the colour samples' pairs apart) or a tile turns out to be other than
// 8-bit 4:2:0 of the tile size. Throws Error naming format when a tile's data is damaged.
std::optional<YCbCr420> decode_hevc_grid(const HeifLayout& layout, int threads, bool full_range, const char* format);

}  // namespace plume
