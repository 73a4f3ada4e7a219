// SPDX-License-Identifier: MIT
// The Resize command: ask for a size, then one Lanczos resample as an undoable step.
#include "edit/resize.h"

#include <exception>
#include <string>

#include <QStatusBar>

#include "app/message_times.h"
#include "app/quillmere.h"
#include "document/display.h"
#include "edit/resize_dialog.h"
#include "raster/error.h"
#include "raster/ops.h"

// Turns the dialog's two numbers into a new current_image, then rebuilds the pixmap and refreshes
// the display and status line from it. From the size check on, the work runs inside one try block,
// so a standard exception from the check, the resampling or the refresh ends in _report_failure.
void check_resize_size(int width, int height) {
    if (width < 1 || height < 1) {
        throw plume::Error("the new size " + std::to_string(width) + "x" + std::to_string(height) +
                           " has no pixels; width and height must be at least 1");
    }
}

void Quillmere::resize_image() {
    if (!_require_image()) return;
    ResizeDialog dialog(current_image->width(), current_image->height(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    const QSize size = dialog.get_size();

    try {
        check_resize_size(size.width(), size.height());
        // Runs while current_image still holds the pixels from before the resize; the assignment
        // below replaces them.
        save_to_history();
        current_image = plume::resize(*current_image, size.width(), size.height());
        current_pixmap = to_display_pixmap(*current_image);
        update_image_display();
        update_status();
        status_bar->showMessage(QStringLiteral("Resized to %1x%2").arg(size.width()).arg(size.height()), MESSAGE_MS);
    } catch (const std::exception& e) {
        _report_failure(QStringLiteral("resize image"), e);
    }
}
