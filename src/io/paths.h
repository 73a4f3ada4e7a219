// SPDX-License-Identifier: MIT
#pragma once
// File names between Qt and Plume.
#include <string>

#include <QFile>
#include <QFileInfo>
#include <QString>

// The path in the file system's own encoding, as Plume opens and writes it.
inline std::string native_path(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The lower-cased extension with its dot (".jpg"), or empty when the name has none.
inline QString lower_extension(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}
