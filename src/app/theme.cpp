// SPDX-License-Identifier: MIT
// The main window's dark look. Qt cascades the sheet to every child, dialogs included,
// beneath their own sheets.
#include "app/quillmere.h"

// Sets the whole look in one style sheet on the window; setStyleSheet replaces the earlier sheet,
// so calling it again adds nothing up.
void Quillmere::apply_dark_theme() {
    // The hover and pressed rules change only the background and keep the button's other
    // properties. Pressed must stay after hover: both match while the mouse holds a button down,
    // and the later of two equally specific rules wins.
    setStyleSheet(QStringLiteral(
        "QMainWindow { background-color: #1e1e1e; }"
        "QMenuBar { background-color: #2b2b2b; color: #ffffff; border-bottom: 1px solid #3c3c3c; }"
        "QMenuBar::item:selected { background-color: #3c3c3c; }"
        "QMenu { background-color: #2b2b2b; color: #ffffff; border: 1px solid #3c3c3c; }"
        "QMenu::item:selected { background-color: #3c3c3c; }"
        "QToolBar { background-color: #2b2b2b; border-bottom: 1px solid #3c3c3c; spacing: 5px; padding: 5px; }"
        "QPushButton { background-color: #3c3c3c; color: #ffffff; border: 1px solid #555555;"
        " padding: 5px 10px; border-radius: 3px; }"
        "QPushButton:hover { background-color: #4c4c4c; }"
        "QPushButton:pressed { background-color: #2c2c2c; }"
        "QScrollArea { background-color: #252525; border: none; }"
        "QStatusBar { background-color: #2b2b2b; color: #ffffff; border-top: 1px solid #3c3c3c; }"));
}
