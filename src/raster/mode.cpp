// SPDX-License-Identifier: MIT
#include "plume/mode.h"

#include <array>

namespace plume {

namespace {

// Keeps the facts about the modes in one constant table, which the lookups scan by mode or by
// name; a new mode needs its own row there.
struct ModeRow {
    Mode mode;
    std::string_view name;
    int bands;
    std::size_t bytes;
};

constexpr std::array<ModeRow, 12> kModes{{
    {Mode::One, "1", 1, 1},   {Mode::L, "L", 1, 1},         {Mode::P, "P", 1, 1},
    {Mode::RGB, "RGB", 3, 3}, {Mode::RGBA, "RGBA", 4, 4},   {Mode::CMYK, "CMYK", 4, 4},
    {Mode::YCbCr, "YCbCr", 3, 3}, {Mode::LAB, "LAB", 3, 3}, {Mode::HSV, "HSV", 3, 3},
    {Mode::I, "I", 1, 4},     {Mode::F, "F", 1, 4},         {Mode::LA, "LA", 2, 2},
}};

const ModeRow& row(Mode mode) {
    for (const ModeRow& r : kModes) {
        if (r.mode == mode) return r;
    }
    // A value without a row is answered as "L" instead of failing, so that row must stay at index
    // 1.
    return kModes[1];
}

}  // namespace

std::string_view mode_name(Mode mode) { return row(mode).name; }

// The comparison is case-sensitive: "rgb" finds nothing.
std::optional<Mode> parse_mode(std::string_view name) {
    for (const ModeRow& r : kModes) {
        if (r.name == name) return r.mode;
    }
    return std::nullopt;
}

int band_count(Mode mode) { return row(mode).bands; }

std::size_t bytes_per_pixel(Mode mode) { return row(mode).bytes; }

}  // namespace plume
