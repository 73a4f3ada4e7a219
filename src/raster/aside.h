// SPDX-License-Identifier: MIT
#pragma once
// Keeping earlier states of an image (an undo history) at little cost beside the image in use.
#include <vector>

#include "raster/image.h"

namespace plume {

// Every image in kept keeps its value exactly (pixels, mode, size, palette, metadata) but holds
// its pixels as cheaply as it can: as a quarter turn or flip of live's pixels when it was made
// from them by transpose() or they from it (or from another state so related), else as rows
// compressed losslessly. live keeps plain pixels; where it was itself kept aside, its source
// is re-laid in its shape so that the next turn costs nothing. Reading a kept image's pixels
// makes them real again (a turn, or a decompression and a turn) and keeps them until the next
// call. Call it after each change of live or of the list, from the thread that owns them.
// A kept image written through mutable_data() simply holds plain pixels again; but a source of
// a transpose must not be written in place until the result has been through this call.
// With compress false the turns are shared but nothing is compressed (cheap: for the moment a
// command runs; a later call with compress true finishes the job).
void set_aside(const std::vector<Image*>& kept, Image& live, bool compress = true);

}  // namespace plume
