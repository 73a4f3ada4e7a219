// SPDX-License-Identifier: MIT
#include "document/display.h"

#include <algorithm>

#include <QImage>

#include "raster/error.h"
#include "raster/ops.h"

namespace {

// Scales 16-bit grey down for the screen only; the image's own values are untouched.
plume::Image integer_grey(const plume::Image& image) {
    const std::size_t count = static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height());
    const auto* values = reinterpret_cast<const std::int32_t*>(image.data());
    const bool sixteen_bit = std::any_of(values, values + count, [](std::int32_t v) { return v > 255; });
    plume::Image grey = plume::Image::uninitialized(plume::Mode::L, image.width(), image.height());
    std::uint8_t* out = grey.mutable_data();
    for (std::size_t i = 0; i < count; ++i) out[i] = grey_for_screen(values[i], sixteen_bit);
    return grey;
}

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
        return integer_grey(image);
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

std::uint8_t grey_for_screen(std::int32_t value, bool sixteen_bit) {
    if (value <= 0) return 0;
    if (!sixteen_bit) return static_cast<std::uint8_t>(std::min(value, 255));
    const std::int32_t v = std::min(value, 65535);
    return static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
}

DisplayPixmap::DisplayPixmap(plume::Image screen) : state(std::make_shared<State>()) {
    state->screen = std::move(screen);
}

DisplayPixmap::DisplayPixmap(QPixmap pixmap) : state(std::make_shared<State>()) {
    state->pixmap = std::move(pixmap);
}

const QPixmap& DisplayPixmap::operator*() const {
    if (!state) throw plume::Error("There is no picture to show");
    if (!state->pixmap) {
        // QPixmap::fromImage makes the one copy, in the screen's format.
        state->pixmap = checked(QPixmap::fromImage(wrap(*state->screen)));
    }
    return *state->pixmap;
}

QSize DisplayPixmap::size() const {
    if (!state) return QSize();
    if (state->screen) return QSize(state->screen->width(), state->screen->height());
    return state->pixmap->size();
}

const plume::Image* DisplayPixmap::screen_image() const {
    return state && state->screen ? &*state->screen : nullptr;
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
