// SPDX-License-Identifier: MIT
#pragma once
// A file's bytes for decoding, mapped rather than copied; private to Plume.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "raster/file_data.h"

namespace plume::detail {

struct OpenedFile {
    FileData data;
    // Becomes true when the file turned out shorter than its mapping while it was read: the
    // missing pages read as zeros (never SIGBUS), and whatever was decoded must be refused.
    std::shared_ptr<const std::atomic<bool>> cut;
};

// Files of 64 KiB and more on a local file system are mapped read-only (MAP_PRIVATE), so
// that only the pages a decoder touches are read; smaller ones, files on network file systems
// and any file that cannot be mapped are read into memory with pread. Throws Error with the
// file's name for a missing file, a folder or a read error.
OpenedFile open_file_data(const std::string& path, const std::string& quoted_name);

// Hands back the pages of every mapped file that are in memory; one touched again is read
// again from the system's file cache, the same bytes. For a stage that has read what it needs
// and is about to take much memory of its own (an encoder that wants the whole picture).
void release_mapped_pages();

// The same for the whole pages within [begin, begin + length), where that lies in a mapped
// file (nothing otherwise): for a decoder reading front to back, what it has passed.
void release_mapped_range(const void* begin, std::size_t length);

}  // namespace plume::detail
