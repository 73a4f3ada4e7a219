// SPDX-License-Identifier: MIT
#pragma once
// Turns and mirrors of a 4:2:0 picture kept as its three planes ("L" images: Y at the
// picture's size, Cb and Cr at half of it, rounded up), so that a turned HEIF grid can go to
// the JPEG writer without an RGB picture being made.
#include <array>
#include <span>

#include "plume/image.h"
#include "plume/ops.h"

namespace plume {

// Applies ops in order to Y, Cb and Cr, each plane moved whole-sample on its own. Where a
// side of odd length ends up reversed, the colour samples no longer pair with the luma
// columns (or rows) they stood for: they are then resampled along that side, each the mean of
// the two it now straddles, so that the lone sample is again the last, as in any odd-sized
// 4:2:0 picture. Holds one extra plane at a time.
void turn_ycbcr420(std::array<Image, 3>& planes, std::span<const Transpose> ops);

}  // namespace plume
