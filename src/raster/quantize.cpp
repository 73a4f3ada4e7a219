// Palette quantisation (placeholder until the real one lands).
#include "raster/quantize.h"

#include "raster/error.h"

namespace plume {
Image quantize(const Image&, int) { throw Error("palette reduction: not implemented yet"); }
}  // namespace plume
