// SPDX-License-Identifier: MIT
#pragma once
// Picture preparation shared by the ICO and ICNS codecs (defined in codec_ico.cpp).
#include <vector>

#include "plume/image.h"

namespace plume {

// Any image as "RGBA"; "I" is brought to 8 bits as the screen shows it.
Image icon_rgba(Image image);

// The image fitted into squares of the given sides (ascending), one picture per side: resized
// with Lanczos so that the image's longer side fills the square, proportions kept. A square
// image keeps its mode; any other comes back "RGBA", centred on transparent pixels. A side far
// below the image is made from a reduction kept from a larger side rather than from the whole
// image: where the image at hand is more than 8 times the side, it is first reduced to 4 times
// the side. That spares a full pass over a large photo for every size, and the result differs
// from a direct reduction by a level or so.
std::vector<Image> icon_squares(const Image& image, const std::vector<int>& sides);

}  // namespace plume
