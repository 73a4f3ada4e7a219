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
// untouched and the temporary file removed. Throws Error.
void write_atomically(const std::string& path, const std::atomic<bool>* cancel,
                      const std::function<void(Output&)>& write);

}  // namespace detail
}  // namespace plume
