// SPDX-License-Identifier: MIT
#pragma once
// Private to Plume and its tests: making the rename of an atomic save durable.
#include <string>

namespace plume::detail {

// Flushes a folder's entries to disk (fsync on the folder), so that a file renamed into it
// survives a power cut. Returns 0, or the errno value of the failure. Folders the system cannot
// sync (a file system that does not offer it, a folder we may write into but not open) count
// as synced: there is nothing more a program can do for them.
int sync_folder(const std::string& folder);

// What an atomic save calls after its rename, given the folder that holds the file; a
// non-zero result (an errno value) fails the save. Replaced only by tests; returns the one it
// replaces.
using FolderSync = int (*)(const std::string& folder);
FolderSync set_folder_sync(FolderSync sync);

}  // namespace plume::detail
