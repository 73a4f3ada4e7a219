// SPDX-License-Identifier: MIT
#include <QMessageBox>

#include "app/quillmere.h"

// Fills the name, version and organisation into a modal box, and returns once the user closes it.
void Quillmere::show_about() {
    QMessageBox::about(this, QStringLiteral("About %1").arg(APP_NAME),
                       QStringLiteral("%1\nVersion %2\nBy %3\n\nA small image converter and editor.")
                           .arg(APP_NAME, VERSION, ORG_NAME));
}
