// SPDX-License-Identifier: MIT
#pragma once
// Splitting Plume's heavy loops over the processor's cores.
#include <functional>

namespace plume {

// The most threads Plume's own loops use when called from the calling thread; 0, the
// default, means one per core. A caller that already keeps every core busy (a worker per
// core, each on its own image) sets 1 so the work is not split twice.
void set_thread_limit(int threads);

// The cores this process may run on: the machine's, or fewer where an affinity mask (taskset,
// a container's CPU set) leaves fewer. "One per core" means this many.
int usable_cores();

namespace detail {

// Threads Plume's loops use from the calling thread (the limit above, else one per core up
// to a few); codec libraries with their own thread pools are given the same count.
int threads_available();

// For a codec whose own threads keep gaining past that (libaom's rows of superblocks, bound
// by arithmetic rather than memory): the limit above, else every usable core.
int compute_threads();

// Runs body(begin, end) over consecutive parts of [0, count) and returns when all are done,
// the calling thread taking the first part. Parts are at least min_part long and every
// part but the last starts and ends on a multiple of align, so a loop that walks in steps
// or tiles keeps them. A job too small for two parts runs on the caller alone. The first
// exception a part throws is thrown again here, after every part has finished.
void parallel_for(int count, int min_part, int align, const std::function<void(int, int)>& body);

}  // namespace detail
}  // namespace plume
