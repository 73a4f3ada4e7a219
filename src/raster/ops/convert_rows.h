// SPDX-License-Identifier: MIT
#pragma once
// Mode conversion one run of pixels at a time; private to Plume. convert() drives it over
// whole images and paste() over the part of a source that lands on the destination.
#include <array>
#include <cstdint>
#include <vector>

#include "plume/image.h"

namespace plume::detail {

// The palette of a "P" image expanded to all 256 indices, in forms the row loops use.
struct PaletteTables {
    std::array<std::uint32_t, 256> rgba{};  // bytes r, g, b, a in memory order
    std::array<std::uint8_t, 256> grey{};   // luma of each entry

    // No palette reads as a grey ramp; indices past the palette's end read as opaque black.
    explicit PaletteTables(const Palette* palette);
};

// Converts runs of pixels from one mode to another, directly or through one of the modes
// "RGB", "RGBA" or "L". Every pair of modes is covered except a target of "P", which needs a
// palette chosen for the whole image.
class RowConverter {
public:
    // palette: the source's palette when the source is "P" (nullptr reads as a grey ramp).
    // Throws Error when no conversion between the two modes exists.
    RowConverter(Mode from, Mode to, const Palette* palette);

    // Converts width pixels at src into dst; the two must not overlap.
    void convert(const std::uint8_t* src, std::uint8_t* dst, int width);

    using StepFn = void (*)(const std::uint8_t* src, std::uint8_t* dst, int width, const PaletteTables& palette);

private:
    StepFn first_ = nullptr;
    StepFn second_ = nullptr;  // set when the conversion goes through a middle mode
    std::size_t middle_pixel_bytes_ = 0;
    PaletteTables palette_;
    std::vector<std::uint8_t> scratch_;
};

}  // namespace plume::detail
