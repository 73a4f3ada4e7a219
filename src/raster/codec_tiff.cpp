// TIFF codec (placeholder until the real one lands).
#include "raster/codec.h"

namespace plume {

std::unique_ptr<Decoder> open_tiff(FileData) { throw Error("Plume cannot read TIFF files yet"); }

void encode_tiff(const Image&, const SaveOptions&, Output&) { throw Error("Plume cannot write TIFF files yet"); }

}  // namespace plume
