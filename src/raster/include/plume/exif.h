// SPDX-License-Identifier: MIT
#pragma once
// The camera facts of an EXIF block ("exif" metadata: the TIFF structure of the block), and
// the orientation a picture is stored in.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "plume/metadata.h"

namespace plume {

struct ExifFacts {
    std::string make;
    std::string model;
    std::string date_taken;      // DateTimeOriginal, else DateTime: "2024:05:01 10:20:30"
    std::string exposure;        // "1/250 s", "2 s"
    std::string f_number;        // "f/2.8"
    std::optional<long> iso;
    bool has_gps = false;        // a GPS directory with a latitude and longitude
};

// The orientation an image's metadata gives ("orientation", 1 to 8, as every decoder reads it
// from the file): 1, upright, when there is none or the value is out of range.
int orientation_of(const Metadata& info);

// The Orientation tag of a block's first directory (stored as SHORT, LONG or SLONG, one value,
// 1 to 8), with or without the "Exif\0\0" prefix JPEG puts before it; nullopt when the block
// has none, or the tag or the block cannot be read. Reads only: never throws.
std::optional<int> exif_orientation(std::span<const std::uint8_t> block);

// The facts of a block, or nullopt when it is not a readable EXIF block. Missing facts stay
// empty. Reads only: never throws.
std::optional<ExifFacts> exif_facts(const Bytes& block);

}  // namespace plume
