// SPDX-License-Identifier: MIT
#pragma once
// For decoders whose library already turns the picture upright: the EXIF block they keep must
// then say so, or a later reader (or a file written from it) would turn the picture again.
#include "raster/metadata.h"

namespace plume {

// Sets the Orientation tag of IFD0 in an EXIF TIFF structure to 1 (upright), if it has one.
void mark_exif_upright(Bytes& tiff);

}  // namespace plume
