// SPDX-License-Identifier: MIT
#include "document/display.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>

#include <QImage>

#include "plume/colour.h"
#include "plume/error.h"
#include "plume/ops.h"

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

QPixmap checked(QPixmap pixmap) {
    if (pixmap.isNull()) throw plume::Error("Could not create a pixmap for the image");
    return pixmap;
}

// What the placed picture is colour-managed from, if anything: untagged and sRGB images cost
// nothing. The screen form serves when the profile fits it ("RGB" for an RGB profile, "L" for a
// grey one); a print profile needs the "CMYK" pixels themselves.
std::optional<plume::Image> colour_source(const plume::Image& image, const plume::Image& ready) {
    const plume::Bytes& profile = plume::embedded_profile(image);
    if (profile.empty()) return std::nullopt;
    if (!plume::colour_management_present()) {
        // A broken install still shows the picture, as stored, and says so once.
        static std::once_flag said;
        std::call_once(said, [] { std::cerr << "Colour management is not installed: colours are shown as stored" << std::endl; });
        return std::nullopt;
    }
    const plume::ProfileFacts facts = plume::profile_facts(profile);
    switch (facts.space) {
    case plume::ProfileSpace::Damaged:
        if (facts.first_look) std::cerr << "Ignoring a damaged colour profile" << std::endl;
        return std::nullopt;
    case plume::ProfileSpace::Cmyk:
        if (image.mode() == plume::Mode::CMYK) return image;
        return std::nullopt;
    case plume::ProfileSpace::Rgb:
    case plume::ProfileSpace::Grey:
        if (plume::profile_fits(ready.mode(), facts.space)) return ready;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

}  // namespace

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
        state->pixmap = checked(QPixmap::fromImage(screen_qimage(*state->screen)));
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

void DisplayPixmap::set_colour_source(plume::Image source, plume::Bytes profile) {
    if (!state) state = std::make_shared<State>();
    state->colour = std::move(source);
    state->profile = std::move(profile);
}

const plume::Image* DisplayPixmap::colour_source() const {
    return state && state->colour ? &*state->colour : nullptr;
}

const plume::Bytes& DisplayPixmap::colour_profile() const {
    static const plume::Bytes none;
    return state ? state->profile : none;
}

QImage screen_qimage(const plume::Image& screen) {
    const bool grey = screen.mode() == plume::Mode::L;
    return QImage(screen.data(), screen.width(), screen.height(), static_cast<qsizetype>(screen.row_bytes()),
                  grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
}

const plume::Image* picture_pixels(const DisplayPixmap& screen) {
    const plume::Image* colour = screen.colour_source();
    return colour != nullptr ? colour : screen.screen_image();
}

plume::Image shown_colours(plume::Image pixels, const DisplayPixmap& screen) {
    if (screen.colour_source() == nullptr) return pixels;
    return plume::to_srgb(pixels, screen.colour_profile());
}

QSize device_size(QSize logical, qreal ratio) {
    return QSize(std::max(1, static_cast<int>(std::lround(logical.width() * ratio))),
                 std::max(1, static_cast<int>(std::lround(logical.height() * ratio))));
}

DisplayPixmap to_display_pixmap(const plume::Image& image) {
    plume::Image ready = screen_ready(image);
    if (ready.empty()) return DisplayPixmap(QPixmap());
    std::optional<plume::Image> colour = colour_source(image, ready);
    DisplayPixmap result(std::move(ready));
    if (colour) result.set_colour_source(std::move(*colour), plume::embedded_profile(image));
    return result;
}

QPixmap fitted_pixmap(const DisplayPixmap& screen, QSize size, qreal ratio) {
    const QSize own = screen.size();
    // A picture at its own size stays pixel for pixel: ratio 1, whatever the screen's.
    const bool own_size = size == own;
    if (own_size && screen.colour_source() == nullptr) return *screen;
    const QSize device = own_size ? own : device_size(size, ratio);
    const qreal pixmap_ratio = own_size ? 1.0 : ratio;
    const plume::Image* pixels = picture_pixels(screen);
    QPixmap made;
    if (pixels == nullptr) {
        made = checked(screen->scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    } else if (device.width() <= own.width() && device.height() <= own.height()) {
        // Only the reduced picture reaches Qt (and lcms): a few hundred thousand pixels, not
        // the photo.
        const plume::Image reduced =
            shown_colours(device == own ? *pixels : plume::resize(*pixels, device.width(), device.height()), screen);
        made = checked(QPixmap::fromImage(screen_qimage(reduced)));
    } else {
        // Enlarging happens only for small icons and pictures a little short of the device
        // size, so Qt's own smooth scaling costs little here.
        const plume::Image managed = shown_colours(*pixels, screen);
        made = checked(QPixmap::fromImage(
            screen_qimage(managed).scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
    made.setDevicePixelRatio(pixmap_ratio);
    return made;
}

QPixmap shown_full_pixmap(const DisplayPixmap& screen) {
    const plume::Image* colour = screen.colour_source();
    if (colour == nullptr) return *screen;
    return checked(QPixmap::fromImage(screen_qimage(shown_colours(*colour, screen))));
}
