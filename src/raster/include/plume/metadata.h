// SPDX-License-Identifier: MIT
#pragma once
// The metadata map an image carries: text keys to values of a few kinds.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace plume {

using Bytes = std::vector<std::uint8_t>;
using RealPair = std::pair<double, double>;  // "dpi" is (horizontal, vertical)

// Whole number, real number, text, a pair of reals, or raw bytes (an ICC profile, EXIF).
using MetaValue = std::variant<std::int64_t, double, std::string, RealPair, Bytes>;
using Metadata = std::map<std::string, MetaValue>;

// Keys Plume's codecs use.
namespace key {
inline constexpr const char* dpi = "dpi";                  // RealPair
inline constexpr const char* quality = "quality";          // int64 (JPEG estimate)
inline constexpr const char* compression = "compression";  // string ("lzw", "rle8", ...)
inline constexpr const char* icc_profile = "icc_profile";  // Bytes
inline constexpr const char* exif = "exif";                // Bytes (TIFF structure, no "Exif" prefix)
inline constexpr const char* xmp = "xmp";                  // string (the XMP packet, UTF-8)
inline constexpr const char* orientation = "orientation";  // int64 1..8 (EXIF / TIFF Orientation)
}  // namespace key

// The "dpi" pair of a map, if it has one (a single real or integer counts for both axes).
std::optional<RealPair> get_dpi(const Metadata& info);

}  // namespace plume
