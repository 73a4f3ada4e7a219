// SPDX-License-Identifier: MIT
// The Image Information command.
#include <QMessageBox>

#include "app/quillmere.h"
#include "info/image_info_dialog.h"

void Quillmere::show_image_info() {
    if (!current_image || !current_file_path) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("No image loaded"));
        return;
    }
    ImageInfoDialog dialog(*current_image, *current_file_path, this);
    dialog.exec();
}
