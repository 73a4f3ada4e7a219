// SPDX-License-Identifier: MIT
#pragma once
// Whether one file of a conversion is written by moving a JPEG's DCT blocks (lossless, about
// the source's size) instead of decoding and encoding it: possible from a JPEG to a JPEG when
// the only work is the upright turn, quarter turns, mirrors and crops, and the block grid fits
// the result's left and top edges (raster/jpeg_transform.h).
#include <atomic>
#include <optional>
#include <string>

#include "plume/batch/convert_file.h"
#include "plume/jpeg_transform.h"

namespace plume::batch {

// What is known of one conversion before its pixels: the formats by name (any letter case).
struct Source {
    std::string format;         // the input's, by its content
    std::string target_format;  // the output's
    bool has_profile = false;   // the input embeds an ICC profile
};

// The work settings ask of source, as a lossless transform; or, when some of it needs the
// pixels, no transform and the reason, a clause for the user ("a resize changes the pixels").
struct LosslessPlan {
    std::optional<JpegTransform> transform;
    std::string reason;
};
LosslessPlan lossless_plan(const Settings& settings, const Source& source);

enum class Path {
    Encode,    // decode and encode, as any conversion
    Lossless,  // transform_jpeg
    Refuse,    // Lossless::Always and it cannot be done: the file fails
};
struct LosslessChoice {
    Path path = Path::Encode;
    std::string reason;  // for Refuse: why not
};

// The path for a file under policy, from its plan and, where the plan has a transform, that
// transform's check against the file's headers.
LosslessChoice choose_path(Lossless policy, const LosslessPlan& plan, const std::optional<JpegTransformCheck>& check);

// convert_file's lossless path: reads in's headers, chooses, and where the choice is Lossless
// transforms in to out and returns the result; nullopt when the file is to be encoded (at
// once under Lossless::Never, without reading anything). Throws Error for Refuse ("cannot
// convert without loss: " and the reason) and, under Lossless::Always, when the transform
// fails; under WhenPerfect a transform that fails after its check passed (data damaged past
// the headers) gives nullopt, so the file is encoded instead, unless cancel was set. On
// failure out is as it was.
std::optional<Converted> convert_losslessly(const std::string& in, const std::string& out, const Settings& settings,
                                            const std::atomic<bool>* cancel);

}  // namespace plume::batch
