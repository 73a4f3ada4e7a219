// SPDX-License-Identifier: MIT
// Convert Format: writes the image in a chosen format, prepared for it, and makes the new file
// the document. Nothing of the document changes unless the write and the status line succeed.
#include <exception>
#include <utility>

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>

#include "app/message_times.h"
#include "app/quillmere.h"
#include "io/convert_dialog.h"
#include "io/convert_rules.h"
#include "io/format_lists.h"
#include "io/paths.h"

namespace {

// Takes the open image through a conversion in one pass: ask for format and quality, ask for a
// path, prepare a copy, write it, then swap it in as the document. The two helpers only word the
// ICNS messages, one asked before the write and one shown when it fails. Up to the swap the work
// is done on a separate prepared image, so each early return leaves current_image,
// current_file_path and last_directory as they were. Exceptions from preparing, writing or
// updating the status end in one report, except a failed ICNS write, which has its own box.
QString icns_size_question(int width, int height) {
    return Quillmere::tr("Current image size is %1x%2.\n\n"
                         "ICNS files work best with square images at these sizes:\n"
                         "16x16, 32x32, 48x48, 128x128, 256x256, 512x512, 1024x1024\n\n"
                         "Plume's ICNS encoder may have issues with other sizes.\n\n"
                         "Continue anyway?")
        .arg(width)
        .arg(height);
}

QString icns_save_error(const QString& error) {
    //: %1 is the error
    return Quillmere::tr("Failed to save ICNS file: %1\n\n"
                         "Plume's ICNS encoder has limitations. Try:\n"
                         "1. Resize image to a standard ICNS size (256x256, 512x512, or 1024x1024)\n"
                         "2. Ensure image is square (width = height)\n"
                         "3. Save as PNG and use a dedicated ICNS converter\n\n"
                         "Alternative: On macOS, use 'iconutil' or 'sips' command-line tools\n"
                         "On Windows, use a dedicated icon converter tool")
        .arg(error);
}

}  // namespace

void Quillmere::convert_format() {
    if (!_require_image()) return;

    QString format;
    int quality = 0;
    {
        // An image without a format name would match no entry in the combo, so PNG is preselected
        // for it.
        const QString current_format = current_image->format().empty()
                                           ? QStringLiteral("PNG")
                                           : QString::fromStdString(current_image->format());
        ConvertDialog dialog(current_format, this);
        if (dialog.exec() != QDialog::Accepted) return;
        format = dialog.get_format();
        quality = dialog.get_quality();
    }
    const SupportedFormat* entry = find_supported_format(format);
    if (entry == nullptr) return;  // the combo offers only the table's names

    // The proposal swaps the extension for the first one listed for the format, so with ".jpg"
    // first "photo.png" is offered as "photo.jpg".
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Save as %1").arg(format),
        proposed_target(current_file_path.value_or(QString()), entry->extensions.front()), convert_filter(*entry));
    if (path.isEmpty()) return;

    try {
        // Inside the try because preparing can throw plume::Error, which is then reported like a
        // failed write.
        plume::Image prepared = prepare_for_format(*current_image, format);
        // Only ICNS asks: 256x256 goes straight to the write, while 256x128 or 100x100 brings up
        // the question, with No as the default button.
        if (format == QLatin1String("ICNS") && !is_standard_icns_size(prepared.width(), prepared.height())) {
            const auto answer = QMessageBox::question(this, tr("ICNS Size Warning"),
                                                      icns_size_question(prepared.width(), prepared.height()),
                                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) return;
        }

        // Settings come from the current image, not the prepared one: flattening empties the
        // metadata, so the resolution would be lost if it were read from prepared.
        const plume::SaveOptions settings = conversion_settings(format, *current_image, quality);
        try {
            plume::save(prepared, native_path(path), settings);
        } catch (const std::exception& e) {
            // Other formats rethrow to the outer handler; ICNS gets advice on sizes instead and
            // returns before the swap.
            if (format != QLatin1String("ICNS")) throw;
            QMessageBox::critical(this, tr("ICNS Save Error"), icns_save_error(QString::fromUtf8(e.what())));
            return;
        }

        // The new file becomes the document. update_status is the one step left that can
        // fail (a resolution it cannot round); then the previous document comes back.
        std::swap(*current_image, prepared);
        QString previous_path = std::exchange(*current_file_path, path);
        QString previous_directory = std::exchange(last_directory, QFileInfo(path).absolutePath());
        try {
            update_status();
        } catch (...) {
            std::swap(*current_image, prepared);
            current_file_path = std::move(previous_path);
            last_directory = std::move(previous_directory);
            throw;
        }
        status_bar->showMessage(tr("Converted to %1: %2").arg(format, QFileInfo(path).fileName()), MESSAGE_MS);
    } catch (const std::exception& e) {
        _report_failure(tr("convert image"), e);
    }
}
