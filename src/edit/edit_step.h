// SPDX-License-Identifier: MIT
#pragma once
// What an edit command hands the one road every edit takes (Quillmere::_run_edit): inside
// one error guard, the history push, the one operation on the image, the refresh and the
// message; a failure anywhere there ends in the error box "Failed to {what}:".
#include <functional>

#include <QSize>
#include <QString>
#include <QTransform>

#include "app/message_times.h"
#include "plume/image.h"

// What is shown again after the operation.
enum class Refresh {
    // The refresh routine (update_display_from_current_image): a failure there is printed on
    // standard output and the edit still reports success.
    Routine,
    // The display conversion, the placement and the status line, inside the error guard, so
    // that a failure there is the edit's own.
    Guarded,
    // Only the title and the status line: the pixels did not change.
    Status,
};

struct EditStep {
    QString what;  // "rotate image", for "Failed to rotate image:"
    // Refuses the edit by throwing plume::Error, before anything (even the history) changes.
    std::function<void()> check = {};
    // For a slow edit: shown with no time-out, under the wait cursor, with pending events
    // processed, after the history push and before the operation. The cursor stays until
    // the edit has ended, well or not.
    QString busy_text = {};
    // The one operation: replaces the image or changes it in place.
    std::function<void(plume::Image& image)> change;
    // How the picture's points move, given its size before (a turn, flip or crop), so that a
    // zoomed view keeps the point under its centre; none for a resize, whose points keep their
    // place relative to the picture's size.
    std::function<QTransform(QSize before)> moved = {};
    Refresh refresh = Refresh::Routine;
    QString message;  // shown once the refresh is done
    int message_ms = MESSAGE_MS;
};
