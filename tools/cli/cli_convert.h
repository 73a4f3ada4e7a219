// SPDX-License-Identifier: MIT
#pragma once
// What `quillmere-cli convert` does to one file, and how its arguments are read.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "raster/file.h"
#include "raster/ops.h"

namespace cli {

// A mistake in the command line: exit status 2 with the usage text.
struct UsageError {
    std::string message;
};

// A run refused before any file is touched (an output would replace an input): exit status 2
// with this one line.
struct Refusal {
    std::string message;
};

// A resize target; a missing side follows the other with the aspect ratio kept.
struct ResizeStep {
    std::optional<int> width;
    std::optional<int> height;
};
using Step = std::variant<ResizeStep, plume::Transpose>;

struct ConvertArgs {
    std::vector<std::string> inputs;  // every word that is not an option or its value
    std::vector<Step> steps;          // in the order given
    plume::SaveOptions options;
    // Batch mode only.
    std::optional<std::string> to;       // target format, also the new extension
    std::optional<std::string> out_dir;  // folder for the outputs
    std::optional<std::string> out;      // output name pattern with {dir} {name} {ext}
    std::optional<int> jobs;
    bool overwrite = false;
    // Lets a conversion replace its own input; without it, no output may be one of the inputs.
    bool in_place = false;
    // Keep the stored pixels instead of turning a photo upright by its orientation tag.
    bool keep_orientation = false;
    // What transparent areas become in a target that holds no transparency.
    plume::Rgba background{255, 255, 255, 255};
    // Leave out EXIF, XMP and comments (camera, place, date); the ICC profile only with strip_icc.
    bool strip = false;
    bool strip_icc = false;
    // --colour srgb: pixels converted from the embedded ICC profile to sRGB, sRGB embedded.
    bool colour_srgb = false;

    // Whether the command line asks for batch: three or more names, or an option that names
    // outputs by rule or sets the workers. Two names alone are always IN and OUT, whatever
    // else is given, so --overwrite or --in-place never turns OUT into a second input.
    bool batch() const { return inputs.size() >= 3 || to || out_dir || out || jobs; }
};

ConvertArgs parse_convert_args(const std::vector<std::string>& args);

int parse_int(const std::string& text, const std::string& what);

// "#rrggbb", "#rgb", "white" or "black" (any letter case). Throws UsageError.
plume::Rgba parse_colour(const std::string& text);
// "#rrggbb".
std::string colour_text(plume::Rgba colour);

// Whether writing image as format (a format name, e.g. "JPEG") would lose its transparency:
// the image has alpha ("RGBA", "LA", or "P" with a transparent palette entry) and the format
// stores none.
bool loses_transparency(const std::string& format, const plume::Image& image);

// The size a resize step gives an image of width x height: a missing side is the given
// side scaled by the image's aspect ratio, rounded, at least 1.
std::pair<int, int> resize_target(const ResizeStep& step, int width, int height);

// Removes what args.strip and args.strip_icc ask for from a metadata map.
void strip_metadata(plume::Metadata& info, const ConvertArgs& args);

// Reads in, turns it upright (unless args.keep_orientation), converts it to sRGB through its
// profile (with args.colour_srgb, when it has one), applies args.steps, writes out.
// The resolution is kept unless args.options set it; a JPEG target gets quality 95 unless
// args.options set it. An image with transparency is flattened onto args.background (keeping
// its metadata) when the target format holds none; the return value then says so, as a note
// for the user, and is empty otherwise. With reduce_on_load, a first step
// that shrinks the image lets the decoder skip detail the resize would discard (a JPEG is
// decoded at 1/2, 1/4 or 1/8 scale, never below the target); the Lanczos resize still
// gives the exact size. Throws plume::Error.
std::string convert_file(const std::string& in, const std::string& out, const ConvertArgs& args,
                         bool reduce_on_load = false);

}  // namespace cli
