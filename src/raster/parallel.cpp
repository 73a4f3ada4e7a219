// SPDX-License-Identifier: MIT
#include "plume/parallel.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

namespace plume {

namespace {

thread_local int thread_limit = 0;

// A few threads are enough: the loops split here are bound by memory long before eight cores.
constexpr int kMostThreads = 8;

}  // namespace

void set_thread_limit(int threads) { thread_limit = std::max(threads, 0); }

// Read once: the mask rarely changes while a program runs.
int usable_cores() {
    static const int cores = [] {
#ifdef __linux__
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
        return static_cast<int>(std::thread::hardware_concurrency());
    }();
    return cores;
}

namespace detail {

int threads_available() {
    if (thread_limit > 0) return thread_limit;
    return std::clamp(usable_cores(), 1, kMostThreads);
}

int compute_threads() {
    if (thread_limit > 0) return thread_limit;
    return std::clamp(usable_cores(), 1, 64);  // as many as the encoders take
}

void parallel_for(int count, int min_part, int align, const std::function<void(int, int)>& body) {
    if (count <= 0) return;
    align = std::max(align, 1);
    const int parts = std::min(threads_available(), count / std::max(min_part, 1));
    if (parts < 2) {
        body(0, count);
        return;
    }
    // Equal parts, rounded up to whole steps of align.
    const int step = ((count + parts - 1) / parts + align - 1) / align * align;

    std::mutex failure_lock;
    std::exception_ptr failure;
    auto run = [&](int begin, int end) {
        try {
            body(begin, end);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    for (int begin = step; begin < count; begin += step) {
        const int end = std::min(begin + step, count);
        try {
            helpers.emplace_back(run, begin, end);
        } catch (const std::system_error&) {
            run(begin, end);  // no thread to be had: do that part here
        }
    }
    run(0, std::min(step, count));
    for (std::thread& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace detail
}  // namespace plume
