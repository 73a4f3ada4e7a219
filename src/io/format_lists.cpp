// SPDX-License-Identifier: MIT
#include "io/format_lists.h"

#include <stdexcept>
#include <string>

#include <QCoreApplication>

#include "plume/formats.h"

namespace {

// Plume's entry for a format the window names; the window names only formats Plume has.
const plume::Format& plume_format(const char* name) {
    const plume::Format* format = plume::find_format(name);
    if (format == nullptr) throw std::logic_error(std::string("Plume has no format ") + name);
    return *format;
}

QStringList extensions_of(const plume::Format& format) {
    QStringList extensions;
    for (const std::string& extension : format.extensions) extensions << QString::fromStdString(extension);
    return extensions;
}

std::vector<SupportedFormat> window_formats(std::initializer_list<const char*> names) {
    std::vector<SupportedFormat> made;
    for (const char* name : names) {
        const plume::Format& format = plume_format(name);
        made.push_back({QString::fromStdString(format.name), extensions_of(format), format.quality});
    }
    return made;
}

// The open and Save As dialogs name the eight with PNG first; the open dialog then names the
// further formats Plume reads, so that no file it opens is hidden from it.
constexpr const char* DIALOG_ORDER[] = {"PNG", "JPEG", "GIF", "BMP", "TIFF", "ICO", "ICNS", "WEBP"};
constexpr const char* FURTHER_OPEN_ORDER[] = {"HEIF", "AVIF", "JXL"};
// A spelling of HEIF some cameras write: it opens, but the filter keeps to the usual names.
const QString UNLISTED_EXTENSION = QStringLiteral(".hif");

// How the Save As filter names a format where it differs from Plume's name.
QString save_as_title(const plume::Format& format) {
    if (format.name == "WEBP") return QStringLiteral("WebP");
    return QString::fromStdString(format.name);
}

}  // namespace

QString open_dialog_filter() {
    QStringList extensions;
    for (const char* name : DIALOG_ORDER) extensions += extensions_of(plume_format(name));
    for (const char* name : FURTHER_OPEN_ORDER) extensions += extensions_of(plume_format(name));
    extensions.removeAll(UNLISTED_EXTENSION);
    return filter_entry(QCoreApplication::translate("Quillmere", "Image Files"), extensions) + QStringLiteral(";;") +
           all_files_filter();
}

QString save_as_dialog_filter() {
    QStringList entries;
    for (const char* name : DIALOG_ORDER) {
        const plume::Format& format = plume_format(name);
        entries << filter_entry(save_as_title(format), extensions_of(format));
    }
    entries << all_files_filter();
    return entries.join(QStringLiteral(";;"));
}

QString all_files_filter() { return QCoreApplication::translate("Quillmere", "All Files (*.*)"); }

const std::vector<SupportedFormat> SUPPORTED_FORMATS =
    window_formats({"JPEG", "PNG", "GIF", "BMP", "TIFF", "ICO", "ICNS", "WEBP"});

const SupportedFormat* find_supported_format(const QString& name) {
    for (const SupportedFormat& format : SUPPORTED_FORMATS) {
        if (format.name == name) return &format;
    }
    return nullptr;
}

QString filter_entry(const QString& title, const QStringList& extensions) {
    QStringList patterns;
    for (const QString& extension : extensions) patterns << QLatin1Char('*') + extension;
    return QStringLiteral("%1 (%2)").arg(title, patterns.join(QLatin1Char(' ')));
}
