// ICNS codec (placeholder until the real one lands).
#include "raster/codec.h"

namespace plume {

std::unique_ptr<Decoder> open_icns(FileData) { throw Error("Plume cannot read ICNS files yet"); }

void encode_icns(const Image&, const SaveOptions&, Output&) { throw Error("Plume cannot write ICNS files yet"); }

}  // namespace plume
