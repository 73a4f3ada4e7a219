// SPDX-License-Identifier: MIT
#pragma once
// The crop selection's arithmetic, kept apart from the widget so every rule can be checked
// with plain rectangles and points. Rectangles follow QRect: right and bottom are inclusive.
#include <array>
#include <vector>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

// What a drag moves, as the set of the selection's edges it carries: an edge midpoint one
// edge, a corner two, the inside of the selection all four (the whole selection moves).
enum class CropHandle : unsigned {
    None = 0,
    Left = 1,
    Right = 2,
    Top = 4,
    Bottom = 8,
    TopLeft = Top | Left,
    TopRight = Top | Right,
    BottomLeft = Bottom | Left,
    BottomRight = Bottom | Right,
    Move = Left | Right | Top | Bottom,
};

// Whether `handle` carries every edge of `edges`.
constexpr bool carries(CropHandle handle, CropHandle edges) {
    return (static_cast<unsigned>(handle) & static_cast<unsigned>(edges)) == static_cast<unsigned>(edges);
}

// The eight handles in the order they are hit-tested and drawn: the four corners, then the
// midpoints of the top, bottom, left and right edges.
inline constexpr std::array<CropHandle, 8> CROP_HANDLES{CropHandle::TopLeft,    CropHandle::TopRight,
                                                        CropHandle::BottomLeft, CropHandle::BottomRight,
                                                        CropHandle::Top,        CropHandle::Bottom,
                                                        CropHandle::Left,       CropHandle::Right};

// Side of a handle square and radius of its hit disc, in screen pixels.
inline constexpr int CROP_HANDLE_SIZE = 10;
// How close a dragged edge may come to the opposite one, in screen pixels.
inline constexpr int CROP_MIN_GAP = 10;

// Where a picture of size `picture` sits when centred in a widget of size `widget`
// (the halves rounded down).
QPoint centred_offset(QSize widget, QSize picture);

// Full-size selection to display-pixmap coordinates at scale s, each figure truncated.
QRect crop_to_display(QRect crop, double s);
// Display-pixmap rectangle to full-size pixels at scale s, each figure truncated. Width and
// height never fall below 1: on a picture enlarged more than 11 times the 10-pixel stop is
// narrower than one picture pixel, and an empty selection would crop to nothing.
QRect display_to_crop(QRect display, double s);

// The shaded parts of `picture` (its place on screen) around the screen selection `selection`:
// top, bottom, left and right bands in that order, each only when it covers something.
std::vector<QRect> shading_bands(QRect selection, QRect picture);

// Where a handle sits on the selection: on each edge it carries, and midway along the axis
// where it carries neither.
QPoint handle_centre(QRect selection, CropHandle handle);
// The centres of CROP_HANDLES, in that order.
std::array<QPoint, 8> handle_centres(QRect selection);
// The square a handle is drawn as around its centre.
QRect handle_square(QPoint centre, int size = CROP_HANDLE_SIZE);

// Whether a and b lie within `threshold` pixels of each other (boundary included).
bool point_near(QPoint a, QPoint b, int threshold);

// What a press at pos grabs: the first handle whose disc holds pos, else Move inside the
// selection (edges included), else None.
CropHandle handle_at(QRect selection, QPoint pos, int handle_size = CROP_HANDLE_SIZE);

// One drag step on screen: the selection `start` as it was when the drag began, each edge
// `handle` carries moved by `delta` along its axis and kept CROP_MIN_GAP from the opposite edge
// so that it never turns inside out; when all four move, the selection keeps its size and is
// pushed back inside `picture` instead. Then cut to `picture`. Every step starts again from
// `start`, so rounding never builds up during one drag.
QRect drag_step(CropHandle handle, QRect start, QPoint delta, QRect picture);

// The cursor shown over a handle when no drag is in progress: arrows along the axes the
// handle moves, diagonal for a corner (falling for top-left and bottom-right), all ways for the
// whole selection.
Qt::CursorShape cursor_for(CropHandle handle);
