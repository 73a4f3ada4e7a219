// SPDX-License-Identifier: MIT
#pragma once
// What the benchmarks of the window and its dialogs share.
#include <functional>

class QWidget;

namespace benchutil {

// The one QApplication of the process, created on first use on the offscreen platform
// (unless QT_QPA_PLATFORM says otherwise). The programs' own main() destroys it once the
// benchmarks have run, before static objects go: Qt cannot take its application down
// after main() has returned.
void ensure_app();

// Registers release to run at the end of main(), before the application is destroyed, newest
// first: the way a benchmark lets go of widgets and pixmaps it keeps in static holders.
void before_app_exit(std::function<void()> release);

// Runs action while answer(widget) is called once for the first modal widget that comes up
// (from a zero-delay poll, so it works inside exec()). Returns whether a modal widget came up.
bool with_modal(const std::function<void()>& action, const std::function<void(QWidget*)>& answer);

}  // namespace benchutil
