// Crop command (its selection dialog is still to come).
#include <QMessageBox>
#include <QStatusBar>

#include "app/quillmere.h"

void Quillmere::crop_image() {
    if (!current_image) {
        QMessageBox::warning(this, QStringLiteral("Warning"), QStringLiteral("No image loaded"));
        return;
    }
    status_bar->showMessage(QStringLiteral("Not available yet"), 3000);
}
