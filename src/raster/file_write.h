// SPDX-License-Identifier: MIT
#pragma once
// Internal: the one way Plume writes a file (raster/file.cpp).
#include <atomic>
#include <functional>
#include <string>

namespace plume {

class Output;

namespace detail {

// Runs write into a temporary file beside path, which replaces path only once write has
// returned and the data is on disk, unless cancel (may be null) was set meanwhile: then the
// next write throws. A symbolic link is written through, a read-only target refused, the
// target's permissions kept. When write throws, or anything else fails, the target is
// untouched and the temporary file removed. After the rename the folder is synced (below), so
// that a power cut cannot undo the save; should that fail, the error says so and the new file,
// complete and already in place, is kept. Throws Error.
void write_atomically(const std::string& path, const std::atomic<bool>* cancel,
                      const std::function<void(Output&)>& write);

// Flushes a folder's entries to disk (fsync on the folder), so that a file renamed into it
// survives a power cut. Returns 0, or the errno value of the failure. Folders the system cannot
// sync (a file system that does not offer it, a folder we may write into but not open) count
// as synced: there is nothing more a program can do for them.
int sync_folder(const std::string& folder);

// What write_atomically calls after its rename, given the folder that holds the file; a
// non-zero result (an errno value) fails the save. Replaced only by tests; returns the one it
// replaces.
using FolderSync = int (*)(const std::string& folder);
FolderSync set_folder_sync(FolderSync sync);

}  // namespace detail
}  // namespace plume
