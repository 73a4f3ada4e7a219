// SPDX-License-Identifier: MIT
#include <QMessageBox>

#include "app/quillmere.h"

// Shows a modal box over the window; name, version and organisation are inserted after
// translation.
void Quillmere::show_about() {
    QMessageBox::about(this, tr("About %1").arg(APP_NAME),
                       tr("%1\nVersion %2\nBy %3\n\nA small image converter and editor.").arg(APP_NAME, VERSION, ORG_NAME));
}
