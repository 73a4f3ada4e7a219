// SPDX-License-Identifier: MIT
#pragma once
// Choice of the frame to edit in an icon file (ICO, ICNS) that holds several sizes.
#include <optional>

#include <QString>

#include "plume/image.h"

struct IconFrameChoice {
    plume::Image image;           // the frame to edit
    std::optional<QString> note;  // shown in the status bar for 5 s, when there is one
};

// Called by the open command for names ending in .ico or .icns with the image as first
// opened. Never throws: any failure falls back to that image.
IconFrameChoice select_icon_frame(const QString& path, const plume::Image& first);

// Rank of an ICNS frame of this size; the highest wins. 512 is the preferred editing size;
// 1024 ranks below every other square (it is shown capped at 512 anyway); a frame that is not
// square ranks 0.
int frame_preference(int width, int height);

// Whether an ICO frame of size (w, h) beats the best so far (bw, bh): larger area, then width,
// then height. Identical sizes do not beat, so the first of them stays.
bool ico_frame_beats(int w, int h, int bw, int bh);
