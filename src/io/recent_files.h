// SPDX-License-Identifier: MIT
#pragma once
// The list of recently opened files behind File > Open Recent, newest first, kept in the
// program's settings (QSettings under the application's organisation and name).
#include <QString>
#include <QStringList>

inline constexpr int MAX_RECENT_FILES = 10;

// list with path added at the front. An entry naming the same file (compared by canonical
// path, so a symbolic link or a "dir/../" spelling is the same file) leaves its old place,
// entries whose file no longer exists are dropped, and the list keeps MAX_RECENT_FILES.
// The path is kept as an absolute path, not resolved, so the menu shows the name the user
// opened. A path that does not exist leaves the list as it is, apart from the pruning.
QStringList with_recent_file(const QStringList& list, const QString& path);

// The entries whose file still exists, in order.
QStringList existing_files(const QStringList& list);

// The stored list, files that no longer exist left out (the stored list keeps them, in case
// their disk comes back).
QStringList recent_files();
// Adds path to the stored list (with_recent_file).
void remember_recent_file(const QString& path);
void clear_recent_files();
