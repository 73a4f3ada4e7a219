// SPDX-License-Identifier: MIT
// Lossless quarter-turn rotations and mirror flips.
#include <exception>

#include <QStatusBar>

#include "app/message_times.h"
#include "app/quillmere.h"
#include "raster/error.h"
#include "raster/ops.h"

void Quillmere::rotate_image(int degrees) {
    if (!_require_image()) return;
    try {
        plume::Transpose turn;
        switch (degrees) {
        case 90: turn = plume::Transpose::Rotate90Clockwise; break;
        case -90: turn = plume::Transpose::Rotate90CounterClockwise; break;
        case 180: turn = plume::Transpose::Rotate180; break;
        default: throw plume::Error("Rotation by " + std::to_string(degrees) + " degrees is not supported");
        }
        save_to_history();
        current_image = plume::transpose(*current_image, turn);
        picture_moved(transpose_move(turn, current_pixmap.size()));
        update_display_from_current_image();
        status_bar->showMessage(QStringLiteral("Rotated %1°").arg(degrees), MESSAGE_MS);
    } catch (const std::exception& e) {
        _report_failure(QStringLiteral("rotate image"), e);
    }
}

void Quillmere::flip_image(FlipDirection direction) {
    if (!_require_image()) return;
    try {
        const bool horizontal = direction == FlipDirection::Horizontal;
        save_to_history();
        const plume::Transpose flip = horizontal ? plume::Transpose::FlipLeftRight : plume::Transpose::FlipTopBottom;
        current_image = plume::transpose(*current_image, flip);
        picture_moved(transpose_move(flip, current_pixmap.size()));
        update_display_from_current_image();
        status_bar->showMessage(horizontal ? QStringLiteral("Flipped horizontally") : QStringLiteral("Flipped vertically"),
                                MESSAGE_MS);
    } catch (const std::exception& e) {
        _report_failure(QStringLiteral("flip image"), e);
    }
}
