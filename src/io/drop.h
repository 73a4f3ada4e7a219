// SPDX-License-Identifier: MIT
#pragma once
// Which drops the window takes: exactly one local file that exists and is not a folder.
#include <optional>

#include <QString>

class QMimeData;

// The local path of the one file a drag carries, or nullopt when it carries anything else
// (several files, a folder, a remote URL, text).
std::optional<QString> single_dropped_file(const QMimeData* data);
