// SPDX-License-Identifier: MIT
#include "plume/warnings.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace plume {

namespace {

// The handler is swapped under one lock and called under another, so a handler may replace
// itself, and two threads' warnings never interleave inside a handler.
std::mutex handler_lock;
std::mutex call_lock;
std::shared_ptr<const WarningHandler> installed;
std::atomic<bool> custom{false};

void print_note(WarningKind kind, const std::string& text) {
    if (kind != WarningKind::Note) return;
    std::fprintf(stderr, "plume: %s\n", text.c_str());
}

}  // namespace

WarningHandler set_warning_handler(WarningHandler handler) {
    const bool restore_default = !handler;
    auto next = restore_default ? nullptr : std::make_shared<const WarningHandler>(std::move(handler));
    std::shared_ptr<const WarningHandler> previous;
    {
        const std::lock_guard lock(handler_lock);
        previous = std::exchange(installed, std::move(next));
        custom = !restore_default;
    }
    return previous ? *previous : WarningHandler();
}

void warn(std::string_view text, WarningKind kind) {
    std::shared_ptr<const WarningHandler> handler;
    {
        const std::lock_guard lock(handler_lock);
        handler = installed;
    }
    const std::string message(text);
    const std::lock_guard lock(call_lock);
    if (handler) {
        (*handler)(kind, message);
    } else {
        print_note(kind, message);
    }
}

bool remarks_wanted() { return custom.load(std::memory_order_relaxed); }

}  // namespace plume
