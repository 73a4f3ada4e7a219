// SPDX-License-Identifier: MIT
// View > Next Image and Previous Image: the neighbouring picture of the current file's folder.
#include <QStatusBar>

#include "app/message_times.h"
#include "app/quillmere.h"
#include "io/folder_walk.h"

namespace {

void step_in_folder(Quillmere& w, FolderStep step, const QString& at_end) {
    // The folder is read before the question, so that the end of it costs no question. After a
    // neighbour failed to open, the walk goes on from it, not from the document's file again.
    const QString document = *w.current_file_path;
    const QString from = w._walk_past && w._walk_past->first == document ? w._walk_past->second : document;
    const std::optional<QString> neighbour = neighbour_image(from, step);
    if (!neighbour) {
        w.status_bar->showMessage(at_end, MESSAGE_MS);
        return;
    }
    if (!w.confirm_discard_changes()) return;
    w.open_path(*neighbour);
    if (w.current_file_path == document) {
        w._walk_past = std::pair{document, *neighbour};  // it failed: the document is as it was
    } else {
        w._walk_past.reset();
    }
}

}  // namespace

void Quillmere::open_next_image() {
    if (!_require_image()) return;
    step_in_folder(*this, FolderStep::Next, tr("No next image"));
}

void Quillmere::open_previous_image() {
    if (!_require_image()) return;
    step_in_folder(*this, FolderStep::Previous, tr("No previous image"));
}
