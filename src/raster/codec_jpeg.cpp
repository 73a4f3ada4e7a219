// JPEG codec (placeholder until the real one lands).
#include "raster/codec.h"

namespace plume {

std::unique_ptr<Decoder> open_jpeg(FileData) { throw Error("Plume cannot read JPEG files yet"); }

void encode_jpeg(const Image&, const SaveOptions&, Output&) { throw Error("Plume cannot write JPEG files yet"); }

}  // namespace plume
