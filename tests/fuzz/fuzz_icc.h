// SPDX-License-Identifier: MIT
#pragma once
// The ICC target's work on one input, shared with the replay test: the bytes are an embedded
// colour profile. It is looked up (lcms opens it and makes its transforms), then small images of
// every mode the window shows are taken through what the window does with a tagged picture:
// the screen form, the check whether the profile fits it, and the conversion to sRGB.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "plume/colour.h"
#include "plume/ops.h"

namespace fuzzing {

// Pixels that vary with the input, so lcms sees more than one colour.
inline plume::Image icc_picture(plume::Mode mode, const std::uint8_t* bytes, std::size_t size) {
    plume::Image img(mode, 13, 7);
    std::uint8_t* p = img.mutable_data();
    for (std::size_t i = 0; i < img.byte_size(); ++i) {
        p[i] = static_cast<std::uint8_t>(i * 37 + (size > 0 ? bytes[i % size] : 0));
    }
    if (mode == plume::Mode::P) {
        plume::Palette palette;
        for (int c = 0; c < 256; ++c) {
            palette.colors.push_back({std::uint8_t(c), std::uint8_t(255 - c), std::uint8_t(c * 7), std::uint8_t(c | 1)});
        }
        img.set_palette(palette);
    }
    return img;
}

inline unsigned icc_profile(const std::uint8_t* bytes, std::size_t size) {
    const plume::Bytes profile(bytes, bytes + size);
    const plume::ProfileFacts facts = plume::profile_facts(profile);
    unsigned sum = static_cast<unsigned>(facts.space);
    using plume::Mode;
    for (Mode mode : {Mode::RGB, Mode::RGBA, Mode::P, Mode::L, Mode::LA, Mode::CMYK}) {
        plume::Image img = icc_picture(mode, bytes, size);
        img.info()[plume::key::icc_profile] = profile;
        if (!plume::profile_fits(mode, facts.space)) {
            // to_srgb must refuse what does not fit, with its own error.
            try {
                plume::to_srgb(img, plume::embedded_profile(img));
            } catch (const plume::Error&) {
                continue;
            }
            throw std::logic_error("to_srgb took a profile that does not fit the mode");
        }
        try {
            const plume::Image shown = plume::to_srgb(img, plume::embedded_profile(img));
            const bool alpha = mode == Mode::RGBA || mode == Mode::LA || (mode == Mode::P && img.palette()->has_alpha());
            if (shown.width() != img.width() || shown.height() != img.height() ||
                shown.mode() != (alpha ? Mode::RGBA : Mode::RGB)) {
                throw std::logic_error("to_srgb gave another size or mode");
            }
            for (std::size_t i = 0; i < shown.byte_size(); ++i) sum += shown.data()[i];
        } catch (const plume::Error&) {
            // lcms may open a profile and still fail to make one layout's transform of it.
        }
    }
    return sum;
}

}  // namespace fuzzing
