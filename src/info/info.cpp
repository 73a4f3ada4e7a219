// SPDX-License-Identifier: MIT
// The Image Information command.
#include "app/quillmere.h"
#include "info/image_info_dialog.h"

void Quillmere::show_image_info() {
    if (!_require_image()) return;
    ImageInfoDialog dialog(*current_image, *current_file_path, this);
    dialog.exec();
}
