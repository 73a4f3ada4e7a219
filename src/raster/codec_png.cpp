// PNG codec (placeholder until the real one lands).
#include "raster/codec.h"

namespace plume {

std::unique_ptr<Decoder> open_png(FileData) { throw Error("Plume cannot read PNG files yet"); }

void encode_png(const Image&, const SaveOptions&, Output&) { throw Error("Plume cannot write PNG files yet"); }

}  // namespace plume
