// SPDX-License-Identifier: MIT
// The one road of every edit command.
#include "edit/edit_step.h"

#include <exception>
#include <optional>

#include <QApplication>
#include <QStatusBar>

#include "app/quillmere.h"
#include "document/display.h"

namespace {

// The wait cursor for as long as it lives, so that a throw on the way out removes it too.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

void Quillmere::_run_edit(const std::function<std::optional<EditStep>()>& ask) {
    if (!_require_image()) return;
    const std::optional<EditStep> step = ask();
    if (!step) return;  // the dialog was cancelled
    try {
        if (step->check) step->check();
        save_to_history();
        std::optional<WaitCursor> busy;
        if (!step->busy_text.isEmpty()) {
            busy.emplace();
            status_bar->showMessage(step->busy_text);
            QApplication::processEvents();
        }
        const QSize before(current_image->width(), current_image->height());
        step->change(*current_image);
        if (step->moved) picture_moved(step->moved(before));
        switch (step->refresh) {
        case Refresh::Routine:
            update_display_from_current_image();
            break;
        case Refresh::Guarded:
            current_pixmap = to_display_pixmap(*current_image);
            update_image_display();
            update_status();
            break;
        case Refresh::Status:
            update_status();
            break;
        }
        status_bar->showMessage(step->message, step->message_ms);
    } catch (const std::exception& e) {
        _report_failure(step->what, e);
    }
}
