// GIF codec (placeholder until the real one lands).
#include "raster/codec.h"

namespace plume {

std::unique_ptr<Decoder> open_gif(FileData) { throw Error("Plume cannot read GIF files yet"); }

void encode_gif(const Image&, const SaveOptions&, Output&) { throw Error("Plume cannot write GIF files yet"); }

}  // namespace plume
