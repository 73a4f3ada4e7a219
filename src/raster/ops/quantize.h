// SPDX-License-Identifier: MIT
#pragma once
// Reduction of "RGB"/"RGBA" images to an adaptive palette ("P").
#include "plume/image.h"

namespace plume {

// An adaptive palette of at most max_colors entries that keeps the picture's look. For "RGBA"
// input, fully transparent pixels (alpha below 128) map to one transparent palette entry.
// Metadata is copied; no format name.
Image quantize(const Image& image, int max_colors = 256);

}  // namespace plume
