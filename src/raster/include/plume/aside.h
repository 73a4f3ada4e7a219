// SPDX-License-Identifier: MIT
#pragma once
// Keeping earlier states of an image (an undo history) at little cost beside the image in use.
#include <vector>

#include "plume/image.h"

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
// command runs; a later call with compress true finishes the job, on a thread of its own that
// runs a little below normal priority, so the call itself returns at once).
// ready names states of kept that the next steps will likely bring back (the next undo's and
// redo's, the one after): they are not compressed, and with compress those not plain (but for
// a turn of live's pixels) are made real ahead of need on a worker thread, in the order named,
// so that a step finds them ready (or waits only for what is left). They keep those pixels
// until a later call leaves them out of ready.
void set_aside(const std::vector<Image*>& kept, Image& live, bool compress = true,
               const std::vector<const Image*>& ready = {});

// Waits until the work set_aside started in the background (pixels made ready, states
// compressed) is done.
void finish_aside_work();

}  // namespace plume
