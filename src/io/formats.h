// SPDX-License-Identifier: MIT
#pragma once
// The formats the Convert Format command offers, in the order the dialog lists them. The
// first extension of each is the one a proposed file name gets.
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

// The entry named exactly so (the names are upper case), or nullptr.
inline const SupportedFormat* find_supported_format(const QString& name) {
    for (const SupportedFormat& format : SUPPORTED_FORMATS) {
        if (format.name == name) return &format;
    }
    return nullptr;
}
