// SPDX-License-Identifier: MIT
#pragma once
// Internal: the geometry of a lossless JPEG transform, as pure functions. The steps of a
// JpegTransform fold into one turn or mirror of the whole stored picture followed by one
// crop; whether that pair can be done on the block grid, and which source block lands where.
#include <cstdint>
#include <string>

#include "plume/jpeg_transform.h"

namespace plume::detail {

// One of the eight turns and mirrors of a picture, told from the result's side: result pixel
// (u, v) is read at a = swap ? (v, u) : (u, v) in the source's axes, and then at
// (flip_x ? W - 1 - a.x : a.x, flip_y ? H - 1 - a.y : a.y) of the W x H source.
struct Orient {
    bool swap = false;
    bool flip_x = false;
    bool flip_y = false;
    bool operator==(const Orient&) const = default;
};

Orient orient_of(Transpose op);
// The turn that brings a picture stored with this EXIF orientation (1 to 8) upright, as
// plume::upright() turns it; anything else is no turn.
Orient upright_orient(std::int64_t orientation);
// first, then next applied to first's result.
Orient then(Orient first, Orient next);

struct JpegPlan {
    Orient turn;        // of the whole stored picture
    Box area;           // the result's pixels, in the turned picture's coordinates
    int width = 0;      // the result's size
    int height = 0;
    std::string problem;  // why the pair is not perfect; empty when it is
    // The line of the source, in pixels along its own x and y axes, that the result's first
    // column or row starts at (the turn carries it to the result's left or top edge). On the
    // block grid for a perfect plan.
    long long origin_x = 0;
    long long origin_y = 0;
};

// The plan for a width x height source whose block grid is grid_x x grid_y pixels, stored
// with the given EXIF orientation (used only with transform.upright).
JpegPlan plan_jpeg_transform(int width, int height, int grid_x, int grid_y, std::int64_t orientation,
                             const JpegTransform& transform);

// The source block, along one source axis, that the result's block n along the matching
// result axis comes from, for a component with `factor` blocks per grid cell on that axis:
// counted on from the origin, or back from it where the axis is mirrored.
inline long long source_block(long long origin, int grid, int factor, bool mirrored, long long n) {
    const long long base = origin / grid * factor;
    return mirrored ? base - 1 - n : base + n;
}

}  // namespace plume::detail
