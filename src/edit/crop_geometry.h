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

// What a drag moves. The order of the first eight is the order they are hit-tested in.
enum class CropHandle { None, TopLeft, TopRight, BottomLeft, BottomRight, Top, Bottom, Left, Right, Move };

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

// Centres of the eight handles in hit-test order: the four corners, then the midpoints of the
// top, bottom, left and right edges.
std::array<QPoint, 8> handle_centres(QRect selection);
// The square a handle is drawn as around its centre.
QRect handle_square(QPoint centre, int size = CROP_HANDLE_SIZE);

// Whether a and b lie within `threshold` pixels of each other (boundary included).
bool point_near(QPoint a, QPoint b, int threshold);

// What a press at pos grabs: the first handle whose disc holds pos, else Move inside the
// selection (edges included), else None.
CropHandle handle_at(QRect selection, QPoint pos, int handle_size = CROP_HANDLE_SIZE);

// One drag step on screen: the selection `start` as it was when the drag began, moved by
// `delta` for `handle`, kept CROP_MIN_GAP from turning inside out, pushed back inside
// `picture` for Move, and cut to `picture`. Every step starts again from `start`, so
// rounding never builds up during one drag.
QRect drag_step(CropHandle handle, QRect start, QPoint delta, QRect picture);

// The cursor shown over a handle when no drag is in progress.
Qt::CursorShape cursor_for(CropHandle handle);
