// Lanczos resize (placeholder until the real one lands).
#include "raster/error.h"
#include "raster/ops.h"

namespace plume {
Image resize(const Image&, int, int) { throw Error("resize: not implemented yet"); }
}  // namespace plume
