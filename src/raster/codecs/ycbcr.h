// SPDX-License-Identifier: MIT
#pragma once
// 8-bit RGB to full-range YCbCr at full colour resolution with the BT.601 matrix (matrix
// coefficients 6), the values libheif's own conversion gives for an RGB picture described the
// same way, so that an AVIF made from planes filled here decodes as one libheif converted.
#include <cstdint>

namespace plume {

struct YCbCrRow {
    std::uint8_t* y;
    std::uint8_t* cb;
    std::uint8_t* cr;
    std::uint8_t* alpha;  // nullptr: alpha, where the row has it, is dropped
};

// One row of width pixels of 3 (RGB) or 4 (RGBA) samples each.
void rgb_to_ycbcr(const std::uint8_t* rgb, int samples, int width, const YCbCrRow& out);

}  // namespace plume
