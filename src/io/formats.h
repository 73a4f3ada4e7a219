// SPDX-License-Identifier: MIT
#pragma once
// The eight formats of the window: what the Convert Format command offers, in the order the
// dialog lists them (the first extension of each is the one a proposed file name gets), and
// the filters of the open and Save As dialogs. A test holds them all to Plume's codec table.
#include <array>

#include <QString>
#include <QStringList>

struct SupportedFormat {
    QString name;            // "JPEG", as the dialog shows it and Plume's writer accepts it
    QStringList extensions;  // lower case with the dot, default first
};

inline const std::array<SupportedFormat, 8> SUPPORTED_FORMATS{{
    {QStringLiteral("JPEG"), {QStringLiteral(".jpg"), QStringLiteral(".jpeg")}},
    {QStringLiteral("PNG"), {QStringLiteral(".png")}},
    {QStringLiteral("GIF"), {QStringLiteral(".gif")}},
    {QStringLiteral("BMP"), {QStringLiteral(".bmp")}},
    {QStringLiteral("TIFF"), {QStringLiteral(".tiff"), QStringLiteral(".tif")}},
    {QStringLiteral("ICO"), {QStringLiteral(".ico")}},
    {QStringLiteral("ICNS"), {QStringLiteral(".icns")}},
    {QStringLiteral("WEBP"), {QStringLiteral(".webp")}},
}};

// The open dialog's filter: every extension of the formats above in one entry.
inline const QString OPEN_DIALOG_FILTER =
    QStringLiteral("Image Files (*.png *.jpg *.jpeg *.gif *.bmp *.tiff *.tif *.ico *.icns *.webp);;All Files (*.*)");
// The Save As dialog's filter: one entry per format.
inline const QString SAVE_AS_DIALOG_FILTER =
    QStringLiteral("PNG (*.png);;JPEG (*.jpg *.jpeg);;GIF (*.gif);;BMP (*.bmp);;TIFF (*.tiff *.tif);;"
                   "ICO (*.ico);;ICNS (*.icns);;WebP (*.webp);;All Files (*.*)");

// The entry named exactly so (the names are upper case), or nullptr.
inline const SupportedFormat* find_supported_format(const QString& name) {
    for (const SupportedFormat& format : SUPPORTED_FORMATS) {
        if (format.name == name) return &format;
    }
    return nullptr;
}
