#include "document/display.h"

#include <QImage>

#include "raster/error.h"
#include "raster/ops.h"

namespace {

plume::Image screen_ready(const plume::Image& image) {
    switch (image.mode()) {
    case plume::Mode::RGBA: {
        plume::Image white = plume::new_image(plume::Mode::RGB, image.width(), image.height(), {255, 255, 255});
        plume::paste(white, image, plume::split(image)[3]);
        return white;
    }
    case plume::Mode::RGB:
    case plume::Mode::L:
        return image;  // shares the pixels, no copy
    default:
        return plume::convert(image, plume::Mode::RGB);
    }
}

}  // namespace

QPixmap to_display_pixmap(const plume::Image& image) {
    const plume::Image ready = screen_ready(image);
    if (ready.empty()) return QPixmap();

    // Wrap Plume's own packed rows without copying; QPixmap::fromImage makes the one copy
    // the pixmap keeps (grey is widened to RGB on the way).
    const bool grey = ready.mode() == plume::Mode::L;
    const QImage wrapped(ready.data(), ready.width(), ready.height(), static_cast<qsizetype>(ready.row_bytes()),
                         grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    QPixmap pixmap = QPixmap::fromImage(wrapped);
    if (pixmap.isNull()) throw plume::Error("Could not create a pixmap for the image");
    return pixmap;
}
