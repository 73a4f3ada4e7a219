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

#include "plume/file.h"
#include "plume/ops.h"

namespace plume::batch {

// A resize target; a missing side follows the other with the aspect ratio kept.
struct Resize {
    std::optional<int> width;
    std::optional<int> height;
};
// A resize by a rule that looks at the picture: fitted within a box, one side or the long
// edge set (the other following with the aspect ratio kept), or scaled by a percentage.
// Without enlarge a picture already small enough keeps its size.
struct Fit {
    enum class Rule { Within, Width, Height, LongEdge, Percent };
    Rule rule = Rule::Within;
    int width = 0;          // Within: the box's width; Width: the width; LongEdge: the long edge
    int height = 0;         // Within: the box's height; Height: the height
    double percent = 100;   // Percent
    bool enlarge = false;
};
// One operation on the picture; a conversion applies them in the order given. A new kind of
// step is a new alternative here and a branch in convert_file. A Box crops the picture as it
// is at that step; a box not inside it fails the file.
using Step = std::variant<Resize, Transpose, Fit, Box>;

// Whether a JPEG written from a JPEG may be made by moving the source's DCT blocks instead of
// decoding and encoding again (raster/batch/lossless_choice.h says when that is possible).
enum class Lossless {
    Never,        // always decode and encode
    WhenPerfect,  // without loss where the work allows it and the block grid fits, else encode
    Always,       // without loss or not at all: the file fails with the reason
};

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
    // Leave out the place alone: the GPS data of EXIF and XMP, the rest kept (raster/batch/location.h).
    bool strip_location = false;
    // Pixels converted from the embedded ICC profile to sRGB, sRGB embedded.
    bool colour_srgb = false;
    // A picture in a mode the target cannot store (grey or palette for WebP) brought into one
    // it can (raster/batch/target_mode.h) instead of failing.
    bool fit_mode = false;
    // Whether a JPEG target may be made without loss from a JPEG source; SaveOptions::quality
    // then applies only to the files that are encoded.
    Lossless lossless = Lossless::Never;
};

// What became of one file.
struct Converted {
    std::string note;       // for the user, or empty: e.g. that transparency was flattened
    bool lossless = false;  // the JPEG's blocks were moved, never decoded and encoded again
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

// The size a fit step gives an image of width x height: never larger than it without
// step.enlarge; each side at least 1. A rule whose numbers are not positive keeps the size.
std::pair<int, int> fit_target(const Fit& step, int width, int height);

// The size a resizing step (Resize or Fit) gives an image of width x height, or nullopt for a
// step that does not resize.
std::optional<std::pair<int, int>> step_target(const Step& step, int width, int height);

// Removes what settings.strip, strip_icc and strip_location ask for from a metadata map.
void strip_metadata(Metadata& info, const Settings& settings);

// Reads in, turns it upright (unless settings.keep_orientation), converts it to sRGB through
// its profile (with settings.colour_srgb, when it has one), applies settings.steps, writes out.
// The resolution is kept unless settings.options set it; a JPEG target gets quality 95 unless
// settings.options set it. An image with transparency is flattened onto settings.background
// (keeping its metadata) when the target format holds none; the result's note then says so.
// Under settings.lossless a JPEG whose only work is moving blocks is transformed without loss
// (the result says so), as lossless_choice.h decides. With reduce_on_load, a first step that
// shrinks the image lets the decoder skip detail the resize would discard (a JPEG is decoded
// at 1/2, 1/4 or 1/8 scale, never below the target); the Lanczos resize still gives the exact
// size.
// Once cancel is set (from any thread) the conversion stops at its next step, or during the
// write, and throws Error; out is then as it was and no temporary file is left. Writing is
// atomic, so out may be in itself. Throws Error.
Converted convert_file(const std::string& in, const std::string& out, const Settings& settings,
                       bool reduce_on_load = false, const std::atomic<bool>* cancel = nullptr);

}  // namespace plume::batch
