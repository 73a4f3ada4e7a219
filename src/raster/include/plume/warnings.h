// SPDX-License-Identifier: MIT
#pragma once
// Plume's one channel for what goes wrong without failing: data of a file that a result
// lacks ("EXIF data dropped: its directories loop"), and the remarks of the codec libraries
// on files they read anyway. The image is still read or written; nothing is thrown.
#include <functional>
#include <string>
#include <string_view>

namespace plume {

enum class WarningKind {
    // Something of the file that the result lacks: printed by default.
    Note,
    // A codec library's own remark on a file it handled anyway (libtiff: an unknown tag, a
    // deprecated field). Quiet by default: odd but readable files bring many of them.
    Remark,
};

// Called with each warning. Plume may warn from any of its threads; calls never overlap.
// A handler must not warn itself (it may replace the handler).
using WarningHandler = std::function<void(WarningKind kind, const std::string& text)>;

// Installs handler for every warning from now on and returns the one it replaces (an empty
// function while the default is installed). An empty handler restores the default, which
// writes each note to standard error as "plume: " and the text, one line each.
WarningHandler set_warning_handler(WarningHandler handler);

// Passes a warning to the handler.
void warn(std::string_view text, WarningKind kind = WarningKind::Note);

// Whether a handler other than the default is installed: a codec can skip formatting remarks
// that nobody would see.
bool remarks_wanted();

}  // namespace plume
