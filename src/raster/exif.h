// SPDX-License-Identifier: MIT
#pragma once
// The camera facts of an EXIF block ("exif" metadata: the TIFF structure of the block).
#include <optional>
#include <string>

#include "raster/metadata.h"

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

// The facts of a block, or nullopt when it is not a readable EXIF block. Missing facts stay
// empty. Reads only: never throws.
std::optional<ExifFacts> exif_facts(const Bytes& block);

}  // namespace plume
