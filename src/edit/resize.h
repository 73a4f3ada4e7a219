// SPDX-License-Identifier: MIT
#pragma once
// What the Resize command checks before it touches the document.

// Throws plume::Error when width x height holds no pixels. The dialog's boxes never go below
// 1, but the command refuses such a size itself so that nothing (not even a history entry)
// changes for a resize that cannot happen.
void check_resize_size(int width, int height);
