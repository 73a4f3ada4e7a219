// SPDX-License-Identifier: MIT
// Crop command: cut the image to the selection made in the crop dialog, as one undoable step.
#include <optional>

#include "app/quillmere.h"
#include "document/display.h"
#include "edit/crop_dialog.h"
#include "edit/edit_step.h"
#include "plume/ops.h"

void Quillmere::crop_image() {
    _run_edit([this]() -> std::optional<EditStep> {
        // Colour-managed like the main view; the selection is in the same pixels either way.
        CropDialog dialog(shown_full_pixmap(current_pixmap), this);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QRect rect = dialog.get_crop_rect();
        return EditStep{
            .what = tr("crop image"),
            .change =
                [rect](plume::Image& image) {
                    image = plume::crop(image, plume::Box{rect.x(), rect.y(), rect.x() + rect.width(),
                                                          rect.y() + rect.height()});
                },
            .moved = [rect](QSize) { return QTransform::fromTranslate(-rect.x(), -rect.y()); },
            .refresh = Refresh::Guarded,
            .message = tr("Cropped to %1x%2").arg(rect.width()).arg(rect.height()),
        };
    });
}
