// SPDX-License-Identifier: MIT
#pragma once
// How long the status bar shows a transient message, in milliseconds.

// "Undo" and "Redo": the picture itself shows what happened.
inline constexpr int BRIEF_MESSAGE_MS = 2000;
// The result of most commands, and notes such as a refused drop.
inline constexpr int MESSAGE_MS = 3000;
// Resolution changes and icon loading notes, which carry more to read.
inline constexpr int LONG_MESSAGE_MS = 5000;
