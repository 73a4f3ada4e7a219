// BMP codec (placeholder until the real one lands).
#include "raster/codec.h"

namespace plume {

std::unique_ptr<Decoder> open_bmp(FileData) { throw Error("Plume cannot read BMP files yet"); }

void encode_bmp(const Image&, const SaveOptions&, Output&) { throw Error("Plume cannot write BMP files yet"); }

}  // namespace plume
