// SPDX-License-Identifier: MIT
// The Open command, and opening a chosen path (also used by dropping a file on the window).
#include <exception>
#include <optional>

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include "app/message_times.h"
#include "app/quillmere.h"
#include "document/display.h"
#include "io/format_lists.h"
#include "io/icon_frames.h"
#include "io/paths.h"
#include "io/recent_files.h"
#include "plume/file.h"
#include "plume/image.h"
#include "plume/ops.h"

namespace {

// How a user of this build brings Plume up to date: it is compiled into the program.
constexpr char PLUME_UPDATE_COMMAND[] = "git pull && tools/run.sh";

}  // namespace

void Quillmere::open_image() {
    const QString path =
        QFileDialog::getOpenFileName(this, tr("Open Image"), last_directory, open_dialog_filter());
    if (path.isEmpty()) return;
    open_path(path);
}

void Quillmere::open_path(const QString& path) {
    last_directory = QFileInfo(path).absolutePath();

    // Reads the header only; the format comes from the content, never the name.
    std::optional<plume::ImageFile> file;
    try {
        file.emplace(plume::ImageFile::open(native_path(path)));
    } catch (const std::exception& e) {
        if (path.toLower().endsWith(QLatin1String(".icns"))) {
            QMessageBox::warning(
                this, tr("ICNS Format Error"),
                //: %1 is the error, %2 the command that updates the program
                tr("Error opening ICNS file: %1\n\n"
                   "ICNS support is built into Plume but may have limitations.\n"
                   "Try converting the ICNS to PNG first with another tool, or ensure your\n"
                   "Plume version is up to date: %2")
                    .arg(QString::fromUtf8(e.what()), QString::fromUtf8(PLUME_UPDATE_COMMAND)));
        } else {
            _report_failure(tr("open image"), e);
        }
        return;
    }

    // Nothing of the document changes until everything that can fail before it has worked,
    // so a broken file leaves the previous image, path, history and flag as they were.
    try {
        // Decodes the pixels; a photo whose orientation tag says it was taken on its side
        // opens upright (same format name and metadata, "orientation" then 1).
        plume::Image image = plume::upright(file->image());
        std::optional<QString> note;
        const QString lower = path.toLower();
        if (lower.endsWith(QLatin1String(".ico")) || lower.endsWith(QLatin1String(".icns"))) {
            IconFrameChoice choice = select_icon_frame(path, image);
            image = std::move(choice.image);
            note = std::move(choice.note);
        }
        DisplayPixmap pixmap = to_display_pixmap(image);

        current_image = std::move(image);
        current_file_path = path;
        current_pixmap = std::move(pixmap);
        has_unsaved_changes = false;
        undo_stack.clear();
        redo_stack.clear();
        remember_recent_file(path);

        chosen_zoom.reset();  // a new document is shown fitted
        update_image_display();
        update_status();
        if (note) status_bar->showMessage(*note, LONG_MESSAGE_MS);
        // The first turn or flip needs a second buffer of the photo's size: made ready once
        // the picture is up, so that edit is as quick as the ones after it.
        QTimer::singleShot(0, this, [bytes = current_image->byte_size()] { plume::prepare_pixel_buffer(bytes); });
    } catch (const std::exception& e) {
        _report_failure(tr("open image"), e);
    }
}
