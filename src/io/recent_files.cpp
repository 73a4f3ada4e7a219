// SPDX-License-Identifier: MIT
#include "io/recent_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

const QString RECENT_FILES_KEY = QStringLiteral("recent_files");

// Without the program's names Qt would file the settings under "Unknown Organization";
// only the program (and tests that name themselves) keep a list.
bool settings_named() { return !QCoreApplication::organizationName().isEmpty(); }

QStringList stored_list() {
    if (!settings_named()) return {};
    return QSettings().value(RECENT_FILES_KEY).toStringList();
}

void store_list(const QStringList& list) {
    if (!settings_named()) return;
    QSettings settings;
    if (list.isEmpty()) settings.remove(RECENT_FILES_KEY);
    else settings.setValue(RECENT_FILES_KEY, list);
}

}  // namespace

QStringList with_recent_file(const QStringList& list, const QString& path) {
    const QFileInfo added(path);
    const QString canonical = added.canonicalFilePath();  // empty when the file does not exist
    QStringList result;
    if (!canonical.isEmpty()) result.append(QDir::cleanPath(added.absoluteFilePath()));
    for (const QString& entry : list) {
        if (result.size() >= MAX_RECENT_FILES) break;
        const QString entry_canonical = QFileInfo(entry).canonicalFilePath();
        if (entry_canonical.isEmpty() || entry_canonical == canonical) continue;
        // An older list may hold the same file twice; the first (newest) place wins.
        bool seen = false;
        for (const QString& kept : result) seen = seen || QFileInfo(kept).canonicalFilePath() == entry_canonical;
        if (!seen) result.append(entry);
    }
    return result;
}

QStringList existing_files(const QStringList& list) {
    QStringList result;
    for (const QString& entry : list) {
        if (QFileInfo(entry).isFile()) result.append(entry);
    }
    return result;
}

QStringList recent_files() { return existing_files(stored_list()); }

void remember_recent_file(const QString& path) { store_list(with_recent_file(stored_list(), path)); }

void clear_recent_files() { store_list({}); }
