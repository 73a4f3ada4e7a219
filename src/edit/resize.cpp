// SPDX-License-Identifier: MIT
// The Resize command: ask for a size, then one Lanczos resample as an undoable step.
#include "edit/resize.h"

#include <optional>
#include <string>

#include "app/quillmere.h"
#include "edit/edit_step.h"
#include "edit/resize_dialog.h"
#include "plume/error.h"
#include "plume/ops.h"

// Refuses a size below 1 in either direction and otherwise does nothing. The Resize command hands
// it to its edit step as the check, beside a change that does the resampling. Both lambdas hold
// their own copy of the size, because the dialog is a local that is gone once the step has been
// returned.
void check_resize_size(int width, int height) {
    if (width < 1 || height < 1) {
        throw plume::Error("the new size " + std::to_string(width) + "x" + std::to_string(height) +
                           " has no pixels; width and height must be at least 1");
    }
}

void Quillmere::resize_image() {
    _run_edit([this]() -> std::optional<EditStep> {
        ResizeDialog dialog(current_image->width(), current_image->height(), this);
        // Cancelling gives nullopt instead of a step, so there is no check or change to run.
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QSize size = dialog.get_size();
        return EditStep{
            .what = tr("resize image"),
            .check = [size] { check_resize_size(size.width(), size.height()); },
            .change = [size](plume::Image& image) { image = plume::resize(image, size.width(), size.height()); },
            .refresh = Refresh::Guarded,
            .message = tr("Resized to %1x%2").arg(size.width()).arg(size.height()),
        };
    });
}
