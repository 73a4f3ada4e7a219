// SPDX-License-Identifier: MIT
// Crop command: cut the image to the selection made in the crop dialog, as one undoable step.
#include <exception>

#include <QStatusBar>

#include "app/message_times.h"
#include "app/quillmere.h"
#include "document/display.h"
#include "edit/crop_dialog.h"
#include "raster/ops.h"

void Quillmere::crop_image() {
    if (!_require_image()) return;
    QRect rect;
    {
        // Colour-managed like the main view; the selection is in the same pixels either way.
        CropDialog dialog(shown_full_pixmap(current_pixmap), this);
        if (dialog.exec() != QDialog::Accepted) return;
        rect = dialog.get_crop_rect();
    }
    try {
        save_to_history();
        current_image = plume::crop(*current_image,
                                    plume::Box{rect.x(), rect.y(), rect.x() + rect.width(), rect.y() + rect.height()});
        current_pixmap = to_display_pixmap(*current_image);
        picture_moved(QTransform::fromTranslate(-rect.x(), -rect.y()));
        update_image_display();
        update_status();
        status_bar->showMessage(QStringLiteral("Cropped to %1x%2").arg(rect.width()).arg(rect.height()), MESSAGE_MS);
    } catch (const std::exception& e) {
        _report_failure(QStringLiteral("crop image"), e);
    }
}
