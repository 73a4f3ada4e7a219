// SPDX-License-Identifier: MIT
#pragma once
// View > Next Image and Previous Image: the pictures of a folder in the order a person reads
// their names.
#include <optional>

#include <QString>

// Natural name order: runs of digits compare by their value ("img2" before "img10"), the rest
// without regard to letter case. Names that differ only in leading zeros or letter case still
// get a fixed order (fewer zeros first, then by code point), so the order is total.
// Negative, zero or positive as a sorts before, equal to or after b.
int natural_compare(const QString& a, const QString& b);

enum class FolderStep { Next, Previous };

// The file after (or before) the one at path among the files of its folder, in natural name
// order, skipping every file whose content Plume does not recognise or whose header it cannot
// read (no pixels are decoded). path itself need not exist any more: the walk starts where its
// name would stand. nullopt at the end of the folder.
std::optional<QString> neighbour_image(const QString& path, FolderStep step);
