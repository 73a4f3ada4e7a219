// SPDX-License-Identifier: MIT
#pragma once
// The application-wide dark look beneath the windows' own style sheets.
class QApplication;

// Fusion with a dark palette, so that what no style sheet reaches (message boxes, file
// dialogs, scroll bars, separators, tooltips) matches the sheets; and Qt's own file dialog,
// which follows that palette, in place of a platform one.
void apply_dark_look(QApplication& app);
