// ICO codec (placeholder until the real one lands).
#include "raster/codec.h"

namespace plume {

std::unique_ptr<Decoder> open_ico(FileData) { throw Error("Plume cannot read ICO files yet"); }

void encode_ico(const Image&, const SaveOptions&, Output&) { throw Error("Plume cannot write ICO files yet"); }

}  // namespace plume
