#pragma once
// Display conversion: any raster image to a full-size 8-bit RGB pixmap.
#include <QPixmap>

#include "raster/image.h"

// "RGBA" is composited over white; "RGB" and "L" are taken as they are; every other mode goes
// through Plume's plain conversion to "RGB". Throws plume::Error when Plume cannot do it.
QPixmap to_display_pixmap(const plume::Image& image);
