// WEBP codec (placeholder until the real one lands).
#include "raster/codec.h"

namespace plume {

std::unique_ptr<Decoder> open_webp(FileData) { throw Error("Plume cannot read WEBP files yet"); }

void encode_webp(const Image&, const SaveOptions&, Output&) { throw Error("Plume cannot write WEBP files yet"); }

}  // namespace plume
