// SPDX-License-Identifier: MIT
#pragma once
// The window's lists of formats, made from Plume's capability table (raster/formats.h): the
// eight formats of the Convert Format command and the filters of the open and Save As
// dialogs. Which formats a list names, in what order, is the window's; each format's
// extensions and what its files hold are Plume's.
#include <vector>

#include <QString>
#include <QStringList>

struct SupportedFormat {
    QString name;                // "JPEG", as the dialog shows it and Plume's writer accepts it
    QStringList extensions;      // lower case with the dot, default first
    bool takes_quality = false;  // the encoder takes a quality (JPEG and WEBP of the eight)
};

// The formats the Convert Format command offers, in the order its dialog lists them.
extern const std::vector<SupportedFormat> SUPPORTED_FORMATS;

// The filters are made when asked for, so that their words are in the user's language.
// The open dialog's filter: one entry naming every extension of the eight formats, then of
// the further formats Plume reads.
QString open_dialog_filter();
// The Save As dialog's filter: one entry per format of the eight.
QString save_as_dialog_filter();
// The entry every filter ends with.
QString all_files_filter();

// The entry named exactly so (the names are upper case), or nullptr.
const SupportedFormat* find_supported_format(const QString& name);

// One filter entry: the title, then every extension as a pattern ("JPEG (*.jpg *.jpeg)").
QString filter_entry(const QString& title, const QStringList& extensions);
