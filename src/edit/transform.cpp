// SPDX-License-Identifier: MIT
// Lossless quarter-turn rotations and mirror flips.
#include <exception>

#include <QMessageBox>
#include <QStatusBar>

#include "app/quillmere.h"
#include "raster/error.h"
#include "raster/ops.h"

void Quillmere::rotate_image(int degrees) {
    if (!current_image) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("No image loaded"));
        return;
    }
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
        update_display_from_current_image();
        status_bar->showMessage(QStringLiteral("Rotated %1°").arg(degrees), 3000);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Failed to rotate image:\n") + QString::fromUtf8(e.what()));
    }
}

void Quillmere::flip_image(FlipDirection direction) {
    if (!current_image) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("No image loaded"));
        return;
    }
    try {
        const bool horizontal = direction == FlipDirection::Horizontal;
        save_to_history();
        current_image = plume::transpose(*current_image, horizontal ? plume::Transpose::FlipLeftRight
                                                                    : plume::Transpose::FlipTopBottom);
        update_display_from_current_image();
        status_bar->showMessage(horizontal ? QStringLiteral("Flipped horizontally") : QStringLiteral("Flipped vertically"),
                                3000);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Failed to flip image:\n") + QString::fromUtf8(e.what()));
    }
}
