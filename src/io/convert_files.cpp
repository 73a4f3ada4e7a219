// SPDX-License-Identifier: MIT
// Convert Files: the batch window, made on first use and kept; the command shows it again.
#include "app/quillmere.h"
#include "io/batch_window.h"

void Quillmere::convert_files() {
    if (batch_window == nullptr) batch_window = new BatchWindow(this);
    if (batch_window->isMinimized()) batch_window->showNormal();
    else batch_window->show();
    batch_window->raise();
    batch_window->activateWindow();
}
