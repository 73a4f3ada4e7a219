// SPDX-License-Identifier: MIT
#pragma once
// Pixel modes and how they are stored.
#include <cstddef>
#include <optional>
#include <string_view>

namespace plume {

// Storage: "I" is int32 per pixel, "F" float32 per pixel, every other mode 8 bits per band.
// "1" keeps one byte per pixel holding 0 or 255.
enum class Mode { One, L, P, RGB, RGBA, CMYK, YCbCr, LAB, HSV, I, F, LA };

std::string_view mode_name(Mode mode);                 // "1", "L", "P", "RGB", ...
std::optional<Mode> parse_mode(std::string_view name);  // exact code, as mode_name gives it
int band_count(Mode mode);                              // 1, 1, 1, 3, 4, 4, 3, 3, 3, 1, 1, 2
std::size_t bytes_per_pixel(Mode mode);                 // band_count, except 4 for "I" and "F"

}  // namespace plume
