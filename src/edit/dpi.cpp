// SPDX-License-Identifier: MIT
// Resolution change: metadata only, or a resample that keeps the print size.
#include <exception>

#include <QApplication>
#include <QStatusBar>

#include "app/message_times.h"
#include "app/quillmere.h"
#include "edit/dpi_dialog.h"
#include "raster/error.h"
#include "raster/ops.h"

namespace {

// The wait cursor for as long as it lives, so that a throw on the way out removes it too.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

QString times(int a, int b) { return QString::number(a) + QStringLiteral("\u00D7") + QString::number(b); }

}  // namespace

void Quillmere::change_dpi() {
    if (!_require_image()) return;
    const plume::RealPair current = stored_resolution(current_image->info());
    DPIDialog dialog(current, current_image->width(), current_image->height(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    const DpiPair dpi = dialog.get_dpi();
    const bool resample = dialog.should_resample();
    const plume::RealPair stored{double(dpi.first), double(dpi.second)};

    try {
        if (resample) {
            // The dialog does not offer an empty result; refuse one here too, before the
            // history push, so that nothing is left behind.
            const PixelSize wanted = new_pixel_size(QSize(current_image->width(), current_image->height()), current,
                                                    dpi, true);
            if (!(wanted.width >= 1 && wanted.height >= 1)) {
                throw plume::Error(QStringLiteral("Cannot resample: %1").arg(resample_problem(wanted)).toStdString());
            }
            save_to_history();
            const QSize size = dialog.get_new_dimensions();
            const WaitCursor busy;
            status_bar->showMessage(QStringLiteral("Resampling to %1...").arg(times(size.width(), size.height())));
            QApplication::processEvents();
            plume::Image resampled = plume::resize(*current_image, size.width(), size.height());
            resampled.info()[plume::key::dpi] = stored;
            current_image = std::move(resampled);
            update_display_from_current_image();
            status_bar->showMessage(QStringLiteral("Resampled to %1 at %2 DPI")
                                        .arg(times(size.width(), size.height()), times(dpi.first, dpi.second)),
                                    LONG_MESSAGE_MS);
        } else {
            save_to_history();
            // In place: the pixels and the format name stay; the history entry holds the old value.
            current_image->info()[plume::key::dpi] = stored;
            has_unsaved_changes = true;
            update_status();
            status_bar->showMessage(
                QStringLiteral("DPI metadata changed to %1 (save file to persist)").arg(times(dpi.first, dpi.second)),
                LONG_MESSAGE_MS);
        }
    } catch (const std::exception& e) {
        _report_failure(QStringLiteral("change DPI"), e);
    }
}
