// SPDX-License-Identifier: MIT
#include "document/display.h"

#include <algorithm>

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
    case plume::Mode::I:
        return plume::integer_to_grey(image);  // the image's own values are untouched
    default:
        return plume::convert(image, plume::Mode::RGB);
    }
}

// A QImage over Plume's packed rows, no copy: it lives no longer than the image it wraps.
QImage wrap(const plume::Image& screen) {
    const bool grey = screen.mode() == plume::Mode::L;
    return QImage(screen.data(), screen.width(), screen.height(), static_cast<qsizetype>(screen.row_bytes()),
                  grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
}

QPixmap checked(QPixmap pixmap) {
    if (pixmap.isNull()) throw plume::Error("Could not create a pixmap for the image");
    return pixmap;
}

}  // namespace

DisplayPixmap::DisplayPixmap(plume::Image screen) : state_(std::make_shared<State>()) {
    state_->screen = std::move(screen);
}

DisplayPixmap::DisplayPixmap(QPixmap pixmap) : state_(std::make_shared<State>()) {
    state_->pixmap = std::move(pixmap);
}

const QPixmap& DisplayPixmap::operator*() const {
    if (!state_) throw plume::Error("There is no picture to show");
    if (!state_->pixmap) {
        // QPixmap::fromImage makes the one copy, in the screen's format.
        state_->pixmap = checked(QPixmap::fromImage(wrap(*state_->screen)));
    }
    return *state_->pixmap;
}

QSize DisplayPixmap::size() const {
    if (!state_) return QSize();
    if (state_->screen) return QSize(state_->screen->width(), state_->screen->height());
    return state_->pixmap->size();
}

const plume::Image* DisplayPixmap::screen_image() const {
    return state_ && state_->screen ? &*state_->screen : nullptr;
}

DisplayPixmap to_display_pixmap(const plume::Image& image) {
    plume::Image ready = screen_ready(image);
    if (ready.empty()) return DisplayPixmap(QPixmap());
    return DisplayPixmap(std::move(ready));
}

QPixmap fitted_pixmap(const DisplayPixmap& screen, QSize size) {
    const QSize own = screen.size();
    if (size == own) return *screen;
    const plume::Image* pixels = screen.screen_image();
    if (pixels == nullptr) {
        return checked(screen->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    if (size.width() <= own.width() && size.height() <= own.height()) {
        // Only the reduced picture reaches Qt: a few hundred thousand pixels, not the photo.
        const plume::Image reduced = plume::resize(*pixels, size.width(), size.height());
        return checked(QPixmap::fromImage(wrap(reduced)));
    }
    // Enlarging happens only for small icons, so Qt's own smooth scaling costs nothing here.
    return checked(QPixmap::fromImage(wrap(*pixels).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}
