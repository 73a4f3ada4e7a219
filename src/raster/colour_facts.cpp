// SPDX-License-Identifier: MIT
// The parts of plume/colour.h that need no colour engine: they stay in the core where the rest
// (colour.cpp, with lcms) is a module of its own, so that asking whether an image has a profile
// loads nothing.
#include <variant>

#include "plume/colour.h"
#include "plume/metadata.h"

namespace plume {

const Bytes& embedded_profile(const Image& image) {
    static const Bytes none;
    auto found = image.info().find(key::icc_profile);
    if (found == image.info().end()) return none;
    const Bytes* bytes = std::get_if<Bytes>(&found->second);
    return bytes != nullptr ? *bytes : none;
}

bool profile_fits(Mode mode, ProfileSpace space) {
    switch (space) {
    case ProfileSpace::Srgb:
    case ProfileSpace::Rgb: return mode == Mode::RGB || mode == Mode::RGBA || mode == Mode::P;
    case ProfileSpace::Grey: return mode == Mode::L || mode == Mode::LA;
    case ProfileSpace::Cmyk: return mode == Mode::CMYK;
    default: return false;
    }
}

}  // namespace plume
