// SPDX-License-Identifier: MIT
#pragma once
// Decoding on one thread while encoding on another, a few bands of rows apart; private to Plume.
#include <functional>

#include "raster/codecs/codec.h"

namespace plume::detail {

// Runs encode on the calling thread with a feed of the current frame's rows, which a second
// thread decodes (decoder.start_rows() already called) into a small ring of bands: only those
// bands are ever in memory, and decoding overlaps encoding. When the decoder fails, its Error
// is thrown once both threads are done, in place of whatever the encoder made of the feed
// stopping early; otherwise what encode throws is thrown.
void pipe_rows(Decoder& decoder, const std::function<void(RowFeed&)>& encode);

}  // namespace plume::detail
