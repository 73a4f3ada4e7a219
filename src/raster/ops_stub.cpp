// Placeholders for the operations until their real files land.
#include "raster/error.h"
#include "raster/ops.h"

namespace plume {
// Gives the linker a definition for each of these operations; every body throws an Error naming
// its operation before looking at the arguments, so callers get an exception even for empty
// images.
Image transpose(const Image&, Transpose) { throw Error("transpose: not implemented yet"); }
Image crop(const Image&, const Box&) { throw Error("crop: not implemented yet"); }
Image convert(const Image&, Mode) { throw Error("convert: not implemented yet"); }
Image new_image(Mode, int, int, const std::vector<double>&) { throw Error("new_image: not implemented yet"); }
std::vector<Image> split(const Image&) { throw Error("split: not implemented yet"); }
// The image passed by non-const reference is still unchanged when the Error leaves.
void paste(Image&, const Image&, const Image&, int, int) { throw Error("paste: not implemented yet"); }
std::vector<std::uint8_t> rgb_bytes(const Image&) { throw Error("rgb_bytes: not implemented yet"); }
}  // namespace plume
