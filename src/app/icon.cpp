// SPDX-License-Identifier: MIT
#include "app/icon.h"

#include <QString>

// Registers one resource picture per size, so Qt can choose a close match.
QIcon app_icon() {
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64, 128, 256, 512})
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(side), QSize(side, side));
    return icon;
}
