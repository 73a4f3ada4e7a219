// SPDX-License-Identifier: MIT
#pragma once
// Bringing a picture into a mode the target format stores, so that a batch of mixed files
// (grey JPEGs, palette GIFs, 16-bit PNGs) converts to WebP or AVIF without a failure per file.
#include <string>

#include "plume/image.h"

namespace plume::batch {

// image in a mode format (a format name, any letter case) stores: itself when it is one
// already or when the format's writer takes every mode Plume makes; otherwise converted,
// keeping transparency where the format holds it and grey where it stores grey, else to RGB.
// The metadata travels along. Throws Error.
Image in_storable_mode(const Image& image, const std::string& format);

}  // namespace plume::batch
