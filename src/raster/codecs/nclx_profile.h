// SPDX-License-Identifier: MIT
#pragma once
// An ICC profile made from a coded colour description (primaries and transfer function as
// numbered by ITU-T H.273), for files that describe their colours that way instead of
// embedding a profile: the metadata map then carries a profile like any other file's.
#include "plume/metadata.h"

namespace plume {

struct CodedColour {
    // CIE xy chromaticities of red, green, blue and white; all zero when unknown.
    double red_x = 0, red_y = 0, green_x = 0, green_y = 0, blue_x = 0, blue_y = 0, white_x = 0, white_y = 0;
    int transfer = 2;  // H.273 transfer characteristics (2: unspecified)
};

// Unknown primaries are taken as those of sRGB, an unknown transfer as sRGB's curve. Empty
// when the profile cannot be built.
Bytes icc_from_coded_colour(const CodedColour& colour);

}  // namespace plume
