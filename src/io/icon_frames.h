#pragma once
// Choice of the frame to edit in an icon file (ICO, ICNS) that holds several sizes.
#include <optional>

#include <QString>

#include "raster/image.h"

struct IconFrameChoice {
    plume::Image image;           // the frame to edit
    std::optional<QString> note;  // shown in the status bar for 5 s, when there is one
};

// Called by the open command for names ending in .ico or .icns with the image as first
// opened. Never throws: any failure falls back to that image.
IconFrameChoice select_icon_frame(const QString& path, const plume::Image& first);
