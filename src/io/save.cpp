// SPDX-License-Identifier: MIT
// Save and Save As: the image is written exactly as held, in the format the name's extension
// selects. Plume writes atomically, so a failed write leaves the file on disk as it was.
#include <exception>

#include <QFileDialog>
#include <QFileInfo>
#include <QStatusBar>

#include "app/message_times.h"
#include "app/quillmere.h"
#include "io/format_lists.h"
#include "io/paths.h"
#include "io/recent_files.h"
#include "plume/file.h"
#include "plume/metadata.h"

namespace {

// The save commands' own warning when there is nothing to write.
QString no_image_to_save() { return Quillmere::tr("No image to save"); }

// Built fresh for each write: the image's own resolution when it has one, and quality 95 for
// the extensions given (Save As adds .webp to Save's .jpg and .jpeg).
plume::SaveOptions write_settings(const plume::Image& image, const QString& path,
                                  std::initializer_list<const char*> quality_extensions) {
    plume::SaveOptions options;
    options.dpi = plume::get_dpi(image.info());
    const QString extension = lower_extension(path);
    for (const char* candidate : quality_extensions) {
        if (extension == QLatin1String(candidate)) options.quality = 95;
    }
    return options;
}

}  // namespace

void Quillmere::save_image() {
    if (!_require_image(no_image_to_save())) return;
    const QString path = *current_file_path;
    try {
        plume::save(*current_image, native_path(path), write_settings(*current_image, path, {".jpg", ".jpeg"}));
        has_unsaved_changes = false;
        status_bar->showMessage(tr("Saved: %1").arg(QFileInfo(path).fileName()), MESSAGE_MS);
    } catch (const std::exception& e) {
        _report_failure(tr("save image"), e);
    }
}

void Quillmere::save_image_as() {
    if (!_require_image(no_image_to_save())) return;
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Image As"), *current_file_path, save_as_dialog_filter());
    if (path.isEmpty()) return;

    // The document takes the new name before the write and keeps it if the write fails, so a
    // following Save tries the same file again.
    current_file_path = path;
    last_directory = QFileInfo(path).absolutePath();
    try {
        plume::save(*current_image, native_path(path),
                    write_settings(*current_image, path, {".jpg", ".jpeg", ".webp"}));
        has_unsaved_changes = false;
        remember_recent_file(path);
        update_status();
        status_bar->showMessage(tr("Saved: %1").arg(QFileInfo(path).fileName()), MESSAGE_MS);
    } catch (const std::exception& e) {
        _report_failure(tr("save image"), e);
    }
}
