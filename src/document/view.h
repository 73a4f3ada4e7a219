// SPDX-License-Identifier: MIT
#pragma once
// Placement of the picture in the main window's view.
#include <QSize>
#include <QtGlobal>

// What the view shows when there is no image (translated where it is shown), and how.
inline constexpr char NO_IMAGE_TEXT[] = QT_TRANSLATE_NOOP("Quillmere", "No image loaded");
inline constexpr char PLACEHOLDER_STYLE[] = "QLabel { color: #888888; font-size: 16px; }";

// Side of the square box icon files are shown in, whatever their own size.
inline constexpr int ICON_VIEW_SIDE = 128;

// 90 % of the view, each side rounded to the nearest integer with halves up. Integer
// arithmetic keeps the halves exact (a side of 805 gives 725, not 724).
QSize fit_area(QSize view);
