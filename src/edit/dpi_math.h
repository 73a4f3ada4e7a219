// SPDX-License-Identifier: MIT
#pragma once
// Arithmetic and texts of the resolution change: where the boxes start, the pixel size after
// a resample, the print size and the dialog's labels. No widgets here, so tests can call them
// with tables of numbers.
#include <utility>

#include <QSize>
#include <QString>

#include "plume/metadata.h"

inline constexpr int DPI_MIN = 1;
inline constexpr int DPI_MAX = 5000;
// What an image without a usable resolution is taken to have.
inline constexpr int DPI_DEFAULT = 72;

using DpiPair = std::pair<int, int>;  // (horizontal, vertical) as the boxes hold them

// The resolution the dialog is given: (72, 72) when the image has no "dpi", the stored pair
// (a single number for both axes) when it has one, NaN on both axes when the stored value is
// neither a number nor a pair.
plume::RealPair stored_resolution(const plume::Metadata& info);

// Whether pixel sizes can be scaled from this resolution: finite and positive on both axes.
bool resolution_usable(const plume::RealPair& dpi);

// Starting value of a box: the stored value rounded (ties to even) and held to 1..5000, so
// 10000 starts at 5000 and 0.4 at 1; 72 for a value that is zero, negative or not finite.
int starting_dpi(double stored);

// A pixel size in real numbers, already rounded but not yet limited to what an int holds:
// a tiny stored resolution can ask for sizes far beyond any image.
struct PixelSize {
    double width = 0;
    double height = 0;
};

// The size the image will have. Without resampling, or when the stored resolution is not
// usable, its own size; with it, round(W / current X × new X) by round(H / current Y × new Y),
// ties to even, from the stored values (not the rounded ones the boxes started with).
PixelSize new_pixel_size(QSize image, const plume::RealPair& current, DpiPair target, bool resample);

// As a QSize, each side held to the int range (a side that large fails Plume's limit anyway).
QSize to_qsize(const PixelSize& size);

// Why resampling to this size cannot be done ("the new size rounds to 0 pixels", or that it is
// over Plume's pixel limit), or an empty text when it can.
QString resample_problem(const PixelSize& size);

// The information line: "Current: {W}×{H} pixels at {X}×{Y} DPI", the numbers rounded; an
// unusable stored resolution is said to be one (a number that is not finite shows as "?").
QString current_text(QSize image, const plume::RealPair& current);

// The preview's rich text for the boxes' values, print sizes with two decimals. With
// resampling, the print size is the unchanged W / current X by H / current Y; without, the
// new W / new X by H / new Y. A resample that cannot be done says why instead of its note.
QString preview_text(QSize image, const plume::RealPair& current, DpiPair target, bool resample);
