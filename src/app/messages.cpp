// SPDX-License-Identifier: MIT
// The two boxes every command shares: the warning when no image is loaded and the error box
// when the work failed. Each text lives here once.
#include <QMessageBox>

#include "app/quillmere.h"
#include "document/view.h"

bool Quillmere::_require_image() { return _require_image(QString::fromUtf8(NO_IMAGE_TEXT)); }

bool Quillmere::_require_image(const QString& missing_text) {
    if (current_image) return true;
    QMessageBox::warning(this, QStringLiteral("Warning"), missing_text);
    return false;
}

void Quillmere::_report_failure(const QString& what, const std::exception& error) {
    QMessageBox::critical(this, QStringLiteral("Error"),
                          QStringLiteral("Failed to %1:\n").arg(what) + QString::fromUtf8(error.what()));
}
