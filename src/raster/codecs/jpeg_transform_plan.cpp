// SPDX-License-Identifier: MIT
#include "raster/codecs/jpeg_transform_plan.h"

#include <variant>

namespace plume::detail {

namespace {

// An area of a picture, left and top inclusive, right and bottom exclusive (wide enough that
// no sum of ints overflows).
struct Area {
    long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Where area of a w x h picture lies after the turn t (w x h is the picture before it).
Area turned(const Area& area, Orient t, long long w, long long h) {
    // Result pixel p reads the picture at b = swap ? (p.y, p.x) : p, mirrored per axis.
    const long long bx0 = t.flip_x ? w - area.x1 : area.x0, bx1 = t.flip_x ? w - area.x0 : area.x1;
    const long long by0 = t.flip_y ? h - area.y1 : area.y0, by1 = t.flip_y ? h - area.y0 : area.y1;
    if (t.swap) return {by0, bx0, by1, bx1};
    return {bx0, by0, bx1, by1};
}

std::string box_text(const Box& b) {
    return "from (" + std::to_string(b.left) + ", " + std::to_string(b.upper) + ") to (" + std::to_string(b.right) +
           ", " + std::to_string(b.lower) + ")";
}

// Why the result's edge (named "left" or "top") does not start on the block grid, or "" when
// it does. The edge comes from the source axis of `side` pixels ("wide" or "tall") with a grid
// of `grid` pixels, mirrored or not, `offset` pixels in from the turned picture's edge.
std::string edge_problem(const char* edge, const char* extent, const char* far_side, long long side, int grid,
                         bool mirrored, long long offset, long long& origin) {
    origin = mirrored ? side - offset : offset;
    if (origin % grid == 0) return {};
    const long long phase = mirrored ? side % grid : 0;
    if (mirrored && offset == 0) {
        return "the JPEG is stored " + std::to_string(side) + (side == 1 ? " pixel " : " pixels ") + extent + ", not a whole number of its " +
               std::to_string(grid) + "-pixel blocks, so the partial blocks along its " + far_side +
               " edge would come out at the " + edge + " edge";
    }
    std::string at;
    for (int i = 0; i < 3; ++i) at += std::to_string(phase + i * grid) + ", ";
    return std::string("the crop's ") + edge + " edge, " + std::to_string(offset) + " pixels in, is not on the JPEG's " +
           std::to_string(grid) + "-pixel block grid (block edges at " + at + "... pixels in)";
}

}  // namespace

Orient orient_of(Transpose op) {
    switch (op) {
        case Transpose::Rotate90Clockwise: return {true, false, true};
        case Transpose::Rotate90CounterClockwise: return {true, true, false};
        case Transpose::Rotate180: return {false, true, true};
        case Transpose::FlipLeftRight: return {false, true, false};
        case Transpose::FlipTopBottom: return {false, false, true};
    }
    return {};
}

Orient upright_orient(std::int64_t orientation) {
    switch (orientation) {
        case 2: return orient_of(Transpose::FlipLeftRight);
        case 3: return orient_of(Transpose::Rotate180);
        case 4: return orient_of(Transpose::FlipTopBottom);
        case 5: return {true, false, false};  // mirrored about the main diagonal
        case 6: return orient_of(Transpose::Rotate90Clockwise);
        case 7: return {true, true, true};  // mirrored about the other diagonal
        case 8: return orient_of(Transpose::Rotate90CounterClockwise);
        default: return {};
    }
}

Orient then(Orient first, Orient next) {
    // Result pixel p reads next's source at F_next S_next p, which reads the picture at
    // F_first S_first of that; moving S_first past F_next swaps which axis next mirrors.
    return {first.swap != next.swap, first.flip_x != (first.swap ? next.flip_y : next.flip_x),
            first.flip_y != (first.swap ? next.flip_x : next.flip_y)};
}

JpegPlan plan_jpeg_transform(int width, int height, int grid_x, int grid_y, std::int64_t orientation,
                             const JpegTransform& transform) {
    JpegPlan plan;
    Orient& turn = plan.turn;
    if (transform.upright) turn = upright_orient(orientation);
    // The turned picture's size, and the area of it the steps so far keep.
    const auto turned_size = [&] {
        return turn.swap ? std::pair<long long, long long>{height, width} : std::pair<long long, long long>{width, height};
    };
    Area area{0, 0, turned_size().first, turned_size().second};
    for (const auto& step : transform.steps) {
        if (const auto* op = std::get_if<Transpose>(&step)) {
            const Orient t = orient_of(*op);
            const auto [w, h] = turned_size();
            area = turned(area, t, w, h);
            turn = then(turn, t);
            continue;
        }
        const Box& box = std::get<Box>(step);
        const long long w = area.x1 - area.x0, h = area.y1 - area.y0;
        if (box.left < 0 || box.upper < 0 || box.right > w || box.lower > h) {
            plan.problem = "the crop box " + box_text(box) + " reaches outside the " + std::to_string(w) + "x" +
                           std::to_string(h) + " picture";
            return plan;
        }
        if (box.right <= box.left || box.lower <= box.upper) {
            plan.problem = "the crop box " + box_text(box) + " is empty";
            return plan;
        }
        area = {area.x0 + box.left, area.y0 + box.upper, area.x0 + box.right, area.y0 + box.lower};
    }
    plan.area = {static_cast<int>(area.x0), static_cast<int>(area.y0), static_cast<int>(area.x1),
                 static_cast<int>(area.y1)};
    plan.width = static_cast<int>(area.x1 - area.x0);
    plan.height = static_cast<int>(area.y1 - area.y0);

    // The result's left edge lies along the source's x axis unless the turn swaps the axes.
    long long origin_left = 0, origin_top = 0;
    const bool swap = turn.swap;
    std::string left = swap ? edge_problem("left", "tall", "bottom", height, grid_y, turn.flip_y, area.x0, origin_left)
                            : edge_problem("left", "wide", "right", width, grid_x, turn.flip_x, area.x0, origin_left);
    std::string top = swap ? edge_problem("top", "wide", "right", width, grid_x, turn.flip_x, area.y0, origin_top)
                           : edge_problem("top", "tall", "bottom", height, grid_y, turn.flip_y, area.y0, origin_top);
    plan.origin_x = swap ? origin_top : origin_left;
    plan.origin_y = swap ? origin_left : origin_top;
    plan.problem = !left.empty() ? std::move(left) : std::move(top);
    return plan;
}

}  // namespace plume::detail
