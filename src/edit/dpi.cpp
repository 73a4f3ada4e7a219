// SPDX-License-Identifier: MIT
// Resolution change: metadata only, or a resample that keeps the print size.
#include <optional>

#include "app/message_times.h"
#include "app/quillmere.h"
#include "edit/dpi_dialog.h"
#include "edit/edit_step.h"
#include "plume/error.h"
#include "plume/ops.h"

namespace {

QString times(int a, int b) { return QString::number(a) + QStringLiteral("\u00D7") + QString::number(b); }

}  // namespace

void Quillmere::change_dpi() {
    _run_edit([this]() -> std::optional<EditStep> {
        const plume::RealPair current = stored_resolution(current_image->info());
        DPIDialog dialog(current, current_image->width(), current_image->height(), this);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const DpiPair dpi = dialog.get_dpi();
        const plume::RealPair stored{double(dpi.first), double(dpi.second)};
        const QString what = tr("change DPI");

        if (!dialog.should_resample()) {
            return EditStep{
                .what = what,
                // In place: the pixels and the format name stay; the history entry holds the old value.
                .change =
                    [this, stored](plume::Image& image) {
                        image.info()[plume::key::dpi] = stored;
                        has_unsaved_changes = true;
                    },
                .refresh = Refresh::Status,
                .message = tr("DPI metadata changed to %1 (save file to persist)")
                               .arg(times(dpi.first, dpi.second)),
                .message_ms = LONG_MESSAGE_MS,
            };
        }
        const QSize image_size(current_image->width(), current_image->height());
        const QSize size = dialog.get_new_dimensions();
        return EditStep{
            .what = what,
            // The dialog does not offer an empty result; refuse one here too, before the
            // history push, so that nothing is left behind.
            .check =
                [image_size, current, dpi] {
                    const PixelSize wanted = new_pixel_size(image_size, current, dpi, true);
                    if (!(wanted.width >= 1 && wanted.height >= 1)) {
                        throw plume::Error(
                            tr("Cannot resample: %1").arg(resample_problem(wanted)).toStdString());
                    }
                },
            .busy_text = tr("Resampling to %1...").arg(times(size.width(), size.height())),
            .change =
                [size, stored](plume::Image& image) {
                    plume::Image resampled = plume::resize(image, size.width(), size.height());
                    resampled.info()[plume::key::dpi] = stored;
                    image = std::move(resampled);
                },
            //: the new pixel size and the new resolution, both as "W×H"
            .message = tr("Resampled to %1 at %2 DPI")
                           .arg(times(size.width(), size.height()), times(dpi.first, dpi.second)),
            .message_ms = LONG_MESSAGE_MS,
        };
    });
}
