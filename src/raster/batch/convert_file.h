// SPDX-License-Identifier: MIT
#pragma once
// One file of a batch conversion: read, turn upright, convert colours, apply the steps,
// flatten where the target holds no transparency, strip what is asked, write.
#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "raster/file.h"
#include "raster/ops.h"

namespace plume::batch {

// A resize target; a missing side follows the other with the aspect ratio kept.
struct Resize {
    std::optional<int> width;
    std::optional<int> height;
};
// One operation on the picture; a conversion applies them in the order given. A new kind of
// step is a new alternative here and a branch in convert_file.
using Step = std::variant<Resize, Transpose>;

// What every file of a conversion gets.
struct Settings {
    std::vector<Step> steps;
    SaveOptions options;  // options.cancel is ignored: convert_file takes its own
    // Keep the stored pixels instead of turning a photo upright by its orientation tag.
    bool keep_orientation = false;
    // What transparent areas become in a target that holds no transparency.
    Rgba background{255, 255, 255, 255};
    // Leave out EXIF, XMP and comments (camera, place, date); the ICC profile only with strip_icc.
    bool strip = false;
    bool strip_icc = false;
    // Pixels converted from the embedded ICC profile to sRGB, sRGB embedded.
    bool colour_srgb = false;
};

// "#rrggbb".
std::string colour_text(Rgba colour);

// Whether writing image as format (a format name, e.g. "JPEG") would lose its transparency:
// the image has alpha ("RGBA", "LA", or "P" with a transparent palette entry) and the format
// stores none.
bool loses_transparency(const std::string& format, const Image& image);

// The size a resize step gives an image of width x height: a missing side is the given
// side scaled by the image's aspect ratio, rounded, at least 1.
std::pair<int, int> resize_target(const Resize& step, int width, int height);

// Removes what settings.strip and settings.strip_icc ask for from a metadata map.
void strip_metadata(Metadata& info, const Settings& settings);

// Reads in, turns it upright (unless settings.keep_orientation), converts it to sRGB through
// its profile (with settings.colour_srgb, when it has one), applies settings.steps, writes out.
// The resolution is kept unless settings.options set it; a JPEG target gets quality 95 unless
// settings.options set it. An image with transparency is flattened onto settings.background
// (keeping its metadata) when the target format holds none; the return value then says so, as
// a note for the user, and is empty otherwise. With reduce_on_load, a first step that shrinks
// the image lets the decoder skip detail the resize would discard (a JPEG is decoded at 1/2,
// 1/4 or 1/8 scale, never below the target); the Lanczos resize still gives the exact size.
// Once cancel is set (from any thread) the conversion stops at its next step, or during the
// write, and throws Error; out is then as it was and no temporary file is left. Writing is
// atomic, so out may be in itself. Throws Error.
std::string convert_file(const std::string& in, const std::string& out, const Settings& settings,
                         bool reduce_on_load = false, const std::atomic<bool>* cancel = nullptr);

}  // namespace plume::batch
