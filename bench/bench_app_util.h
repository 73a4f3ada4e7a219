// SPDX-License-Identifier: MIT
#pragma once
// What the benchmarks of the window and its dialogs share.
#include <functional>

class QWidget;

namespace benchutil {

// The one QApplication of the process, created on first use on the offscreen platform
// (unless QT_QPA_PLATFORM says otherwise).
void ensure_app();

// Runs action while answer(widget) is called once for the first modal widget that comes up
// (from a zero-delay poll, so it works inside exec()). Returns whether a modal widget came up.
bool with_modal(const std::function<void()>& action, const std::function<void(QWidget*)>& answer);

}  // namespace benchutil
