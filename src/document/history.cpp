// SPDX-License-Identifier: MIT
// Undo and redo history, and closing the image (and the question before an image is left).
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include <exception>
#include <iostream>
#include <vector>

#include "app/message_times.h"
#include "app/quillmere.h"
#include "document/view.h"
#include "plume/aside.h"

namespace {

// The states in the lists hold their pixels as turns of the current image's or compressed
// (Plume's set_aside); their values stay exactly what was pushed. Commands share the turns
// only, which is cheap; compressing waits for the moment after the command. A failure leaves
// the states as they were, only larger, so it is reported on standard output and work goes on.
// Which way the last command walked the history (the next step likely goes the same way).
enum class Walk { None, Back, Forth };

void set_history_aside(Quillmere& w, bool compress, Walk walking = Walk::None) {
    if (!w.current_image) return;
    std::vector<plume::Image*> kept;
    for (plume::Image& state : w.undo_stack) kept.push_back(&state);
    for (plume::Image& state : w.redo_stack) kept.push_back(&state);
    // What the next undo and the next redo bring back is kept ready, so neither step waits
    // for a decompression (at the cost of up to two images' worth beside the current one,
    // three while walking).
    std::vector<const plume::Image*> ready;
    if (!w.undo_stack.empty()) ready.push_back(&w.undo_stack.back());
    if (!w.redo_stack.empty()) ready.push_back(&w.redo_stack.back());
    // While walking the history one way, the state the step after next brings back that way
    // is made ready as well: a step that follows at once then finds its state made (or
    // nearly), not just started, and the work of two steps evens out.
    if (walking == Walk::Back && w.undo_stack.size() > 1) ready.push_back(&w.undo_stack[w.undo_stack.size() - 2]);
    if (walking == Walk::Forth && w.redo_stack.size() > 1) ready.push_back(&w.redo_stack[w.redo_stack.size() - 2]);
    try {
        plume::set_aside(kept, *w.current_image, compress, ready);
    } catch (const std::exception& e) {
        std::cout << "History compaction error: " << e.what() << std::endl;
    }
}

// Once the command has finished, so that the states cost little while they wait.
void compact_history_later(Quillmere& w, Walk walking = Walk::None) {
    QTimer::singleShot(0, &w, [&w, walking] { set_history_aside(w, true, walking); });
}

}  // namespace

void Quillmere::save_to_history() {
    if (!current_image) return;
    redo_stack.clear();
    // The previous edit's state beside its result, before a new one is pushed.
    set_history_aside(*this, false);
    undo_stack.push_back(current_image->copy());
    if (undo_stack.size() > static_cast<std::size_t>(max_history)) undo_stack.pop_front();
    has_unsaved_changes = true;
    compact_history_later(*this);
}

void Quillmere::undo() {
    if (!_require_image()) return;
    if (undo_stack.empty()) {
        status_bar->showMessage(tr("Nothing to undo"), MESSAGE_MS);
        return;
    }
    // The path and the unsaved flag stay: only the image steps back.
    redo_stack.push_back(current_image->copy());
    current_image = std::move(undo_stack.back());
    undo_stack.pop_back();
    set_history_aside(*this, false);
    compact_history_later(*this, Walk::Back);
    update_display_from_current_image();
    status_bar->showMessage(tr("Undo"), BRIEF_MESSAGE_MS);
}

void Quillmere::redo() {
    if (!_require_image()) return;
    if (redo_stack.empty()) {
        status_bar->showMessage(tr("Nothing to redo"), MESSAGE_MS);
        return;
    }
    // No trimming here: every redo entry came from an undo, so the list cannot outgrow the bound.
    undo_stack.push_back(current_image->copy());
    current_image = std::move(redo_stack.back());
    redo_stack.pop_back();
    set_history_aside(*this, false);
    compact_history_later(*this, Walk::Forth);
    update_display_from_current_image();
    status_bar->showMessage(tr("Redo"), BRIEF_MESSAGE_MS);
}

bool Quillmere::confirm_discard_changes() {
    if (!has_unsaved_changes) return true;
    const auto answer = QMessageBox::question(
        this, tr("Close Image"), tr("Close the current image? Any unsaved changes will be lost."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

void Quillmere::close_image() {
    if (!current_image) return;
    if (!confirm_discard_changes()) return;

    current_image.reset();
    current_file_path.reset();
    current_pixmap.reset();

    // Closing returns the view to the fitted label, with no zoom chosen.
    chosen_zoom.reset();
    pending_move.reset();
    _show_in_view(image_label);
    image_label->clear();
    image_label->setText(tr(NO_IMAGE_TEXT));
    image_label->setStyleSheet(QString::fromUtf8(PLACEHOLDER_STYLE));

    setWindowTitle(QStringLiteral("%1 - %2").arg(APP_NAME, ORG_NAME));
    status_bar->showMessage(tr("Ready"));
    update_image_facts();

    has_unsaved_changes = false;
    undo_stack.clear();
    redo_stack.clear();
}
