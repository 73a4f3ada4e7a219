// SPDX-License-Identifier: MIT
#pragma once
// Helpers shared by the operation files; private to Plume.
#include "plume/image.h"

namespace plume::detail {

// A new image of the given mode and size that carries source's metadata, and its palette
// when both are "P". Zero-filled when zero is true, else left for the caller to write.
Image derived_image(const Image& source, Mode mode, int width, int height, bool zero);

}  // namespace plume::detail
