// SPDX-License-Identifier: MIT
// The two boxes every command shares: the warning when no image is loaded and the error box
// when the work failed. Each text lives here once.
#include <QMessageBox>

#include "app/quillmere.h"
#include "document/view.h"

bool Quillmere::_require_image() { return _require_image(tr(NO_IMAGE_TEXT)); }

bool Quillmere::_require_image(const QString& missing_text) {
    if (current_image) return true;
    QMessageBox::warning(this, tr("Warning"), missing_text);
    return false;
}

void Quillmere::_report_failure(const QString& what, const std::exception& error) {
    //: %1 is what failed, as the command words it: "open image", "change DPI"
    const QString failed = tr("Failed to %1:").arg(what);
    QMessageBox::critical(this, tr("Error"), failed + QLatin1Char('\n') + QString::fromUtf8(error.what()));
}
