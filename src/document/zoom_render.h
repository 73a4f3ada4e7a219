// SPDX-License-Identifier: MIT
#pragma once
// The pixels of the zoomed view, one rectangle at a time.
#include <QImage>
#include <QRect>

#include "document/display.h"
#include "document/zoom.h"

// The rectangle device (in device pixels of the picture at zoom, so (0, 0) is the picture's
// top-left corner) of the picture as the zoomed view shows it. Only the image pixels it needs
// are taken: from 100 % up each one becomes a sharp block of device pixels (nearest
// neighbour), below 100 % they are reduced with the fitted picture's Lanczos filter; a colour
// source is shown in sRGB like the fitted picture. The rectangle must lie within the zoomed
// picture. Throws plume::Error when there is no picture or the pixels cannot be made.
QImage zoomed_part(const DisplayPixmap& screen, Zoom zoom, QRect device);
