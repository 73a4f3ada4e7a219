// SPDX-License-Identifier: MIT
#pragma once
// Zoom geometry of the main view, free of widgets: the zoom steps, the scroll position that
// keeps a picture point under a given place, which image pixels a part of the zoomed picture
// is made from, and where the point under the view's centre goes after an edit.
#include <array>
#include <optional>

#include <QPointF>
#include <QRect>
#include <QSize>
#include <QTransform>

#include "plume/ops.h"

// Device pixels per image pixel, kept as a fraction so every step's pixel grid is exact:
// at 1/3 one device pixel is made from three image pixels, at 3/2 three device pixels show
// two image pixels. 100 % is one image pixel per device pixel, on a high-density screen too.
struct Zoom {
    int num = 1;
    int den = 1;
    double value() const { return static_cast<double>(num) / den; }
    friend bool operator==(Zoom, Zoom) = default;
};

inline constexpr Zoom ACTUAL_SIZE{1, 1};

// 6.25 % to 1600 %.
inline constexpr std::array<Zoom, 18> ZOOM_STEPS = {{{1, 16}, {1, 12}, {1, 10}, {1, 8}, {1, 6}, {1, 4},
                                                     {1, 3}, {1, 2}, {2, 3}, {1, 1}, {3, 2}, {2, 1},
                                                     {3, 1}, {4, 1}, {6, 1}, {8, 1}, {12, 1}, {16, 1}}};

// The first step above (below) a zoom that need not be a step itself, such as the fitted
// picture's; none beyond the last step.
std::optional<Zoom> zoom_step_above(double zoom);
std::optional<Zoom> zoom_step_below(double zoom);

// The device pixels one side of an image takes at a zoom: rounded up, at least 1.
int zoomed_side(int side, Zoom zoom);
QSize zoomed_size(QSize image, Zoom zoom);
// Whether the zoomed picture, in logical pixels at that device pixel ratio, stays within the
// largest size a widget can take.
bool zoom_fits(QSize image, Zoom zoom, double ratio);

// Whether a zoom below 100 % makes the picture no larger than a screenful (2 MP), so that it
// is best reduced whole, from the image itself, as the fitted picture is, rather than in
// tiles each cut out of the image.
bool reduced_whole(QSize image, Zoom zoom);

// A scroll position kept between 0 and content - viewport (0 when the content is the
// smaller), so that the view never goes past the picture's edge.
int clamp_scroll(int value, int content, int viewport);
// The scroll position, along one axis, that puts picture coordinate point (in image pixels)
// under anchor (in viewport pixels) when the picture is shown at scale logical pixels per
// image pixel and content logical pixels long; clamped as above.
int scroll_keeping(double point, double scale, double anchor, int content, int viewport);

// The image pixels that a rectangle of the zoomed picture (in device pixels) shows, nearest
// neighbour: device pixel d is image pixel floor(d / zoom). Clipped to the image.
QRect source_rect(QRect device, Zoom zoom, QSize image);

// What a reduction (a zoom below 1) of one rectangle of the zoomed picture starts from, so
// that every device pixel comes out the same whichever rectangle it is made in: source is a
// box of image pixels on the zoom's grid, reaching a few device pixels beyond the rectangle for
// the filter (and past the image's right and bottom edges by less than one device pixel, where
// the edge pixels repeat); output is the device rectangle it reduces to, at exactly the zoom.
struct Reduction {
    QRect source;
    QRect output;
};
Reduction reduction_for(QRect device, Zoom zoom, QSize image);

// Where a picture point is after an edit turned the picture of size before into one of size
// after: moved as the edit said (a turn, a flip, a crop), else at the same place relative to
// the picture's size (right for a resize); clamped into the new picture.
QPointF follow_point(QPointF point, QSize before, QSize after, const std::optional<QTransform>& moved);

// How a quarter turn or flip of a picture of that size moves its points.
QTransform transpose_move(plume::Transpose turn, QSize before);
