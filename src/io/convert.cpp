// Convert Format command (its dialog and the flattening rules are still to come).
#include <QMessageBox>
#include <QStatusBar>

#include "app/quillmere.h"

void Quillmere::convert_format() {
    if (!current_image) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("No image loaded"));
        return;
    }
    status_bar->showMessage(QStringLiteral("Not available yet"), 3000);
}
