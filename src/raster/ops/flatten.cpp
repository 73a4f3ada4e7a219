// SPDX-License-Identifier: MIT
// Flattening transparency onto a background, for targets that store no alpha.
#include <vector>

#include "plume/ops.h"

namespace plume {

Image flatten(const Image& image, Rgba background) {
    const Mode mode = image.mode();
    if (mode != Mode::RGBA && mode != Mode::LA && mode != Mode::P) return image;
    Image result = new_image(Mode::RGB, image.width(), image.height(),
                             {static_cast<double>(background.r), static_cast<double>(background.g),
                              static_cast<double>(background.b)});
    // A palette's transparency becomes alpha on the way to "RGBA"; without any, every pixel is
    // opaque and the result is the palette's colours.
    const Image source = mode == Mode::P ? convert(image, Mode::RGBA) : image;
    const std::vector<Image> bands = split(source);
    paste(result, source, bands.back());
    return result;
}

}  // namespace plume
