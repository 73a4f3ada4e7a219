// SPDX-License-Identifier: MIT
#pragma once
// Taking the place a photo was taken out of its metadata, leaving the rest (camera, date,
// exposure) as it was.
#include "plume/metadata.h"

namespace plume::batch {

// Removes the GPS data: the GPS directory of the "exif" block (its pointer taken out of the
// first directory and its bytes cleared, so no trace of the place stays in the block; every
// other tag keeps its bytes and offsets) and the exif:GPS properties of the "xmp" packet. A
// block that cannot be read is dropped whole, since the place in it could not be found.
void remove_location(Metadata& info);

}  // namespace plume::batch
