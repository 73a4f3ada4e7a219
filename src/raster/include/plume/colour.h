// SPDX-License-Identifier: MIT
#pragma once
// Colour management: an image's pixels from its embedded ICC profile to sRGB.
#include <string>

#include "plume/image.h"

namespace plume {

// What an ICC profile is, as far as showing or converting an image goes.
enum class ProfileSpace {
    Srgb,     // renders as sRGB already: nothing to convert
    Rgb,      // another RGB space (Display P3, Adobe RGB, ...)
    Grey,     // a grey space, for "L" and "LA" images
    Cmyk,     // a print space, for "CMYK" images
    Other,    // a space Plume does not convert from (Lab, multichannel, ...)
    Damaged,  // not a profile lcms can use
};

struct ProfileFacts {
    ProfileSpace space = ProfileSpace::Damaged;
    // True only the first time this profile is looked at (per cache life), so a caller that
    // warns about a damaged profile does it once, not on every redraw.
    bool first_look = false;
};

// Looks a profile up (the answer is cached per profile, thread-safe). An empty profile is
// Damaged. A profile counts as sRGB only when converting through it changes no 8-bit value
// by more than 1, so near-sRGB spaces with another tone curve are still converted.
ProfileFacts profile_facts(const Bytes& profile);

// The image's "icc_profile" bytes, or an empty vector when it has none.
const Bytes& embedded_profile(const Image& image);

// Whether to_srgb can take an image of this mode with a profile of this space: "RGB", "RGBA"
// and "P" with RGB (and sRGB) profiles, "L" and "LA" with grey ones, "CMYK" with print ones.
bool profile_fits(Mode mode, ProfileSpace space);

// The image's pixels converted from `profile` to sRGB, perceptual intent. "RGBA" and "LA" come
// out "RGBA" with alpha kept, every other mode "RGB" ("P" is expanded first). Metadata is
// copied, with "icc_profile" replaced by sRGB's. Throws Error when the profile is damaged or
// does not fit the mode. The transforms are cached per profile; rows are split between cores.
Image to_srgb(const Image& image, const Bytes& profile);

// Whether the colour conversions are installed (their module loads; only a broken install
// lacks it). Without them profile_facts, to_srgb and srgb_profile throw Error, saying so.
bool colour_management_present();

// The sRGB profile to_srgb embeds (lcms's built-in sRGB, serialised once).
const Bytes& srgb_profile();

}  // namespace plume
