// SPDX-License-Identifier: MIT
#pragma once
// Display conversion: any raster image to its full-size 8-bit screen form, and the fitted
// picture made from that form.
#include <memory>
#include <optional>

#include <QImage>
#include <QPixmap>
#include <QSize>

#include "plume/image.h"

// The full-size screen form of an image, or nothing (it reads like std::optional<QPixmap>).
// It keeps Plume's 8-bit "RGB" or "L" pixels, which share storage with the image where they
// can, and makes the full-size QPixmap only when someone asks for it, once: placing the
// picture works from the Plume pixels and never needs it. A holder made from a QPixmap keeps
// just that pixmap.
class DisplayPixmap {
public:
    DisplayPixmap() = default;
    DisplayPixmap(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): reads as optional
    explicit DisplayPixmap(plume::Image screen);  // "RGB" or "L"
    DisplayPixmap(QPixmap pixmap);  // NOLINT(google-explicit-constructor): optional-like

    bool has_value() const { return state != nullptr; }
    explicit operator bool() const { return has_value(); }
    // The full-size pixmap, made on first use. Throws plume::Error when there is none or
    // when Qt cannot make it (out of memory).
    const QPixmap& operator*() const;
    const QPixmap* operator->() const { return &**this; }
    const QPixmap& value() const { return **this; }
    operator QPixmap() const { return **this; }  // NOLINT(google-explicit-constructor)
    void reset() { state.reset(); }

    // The picture's own size, without making the pixmap; empty when there is none.
    QSize size() const;
    // The Plume pixels ("RGB" or "L"), or nullptr for a holder made from a QPixmap.
    const plume::Image* screen_image() const;

    // For an image whose ICC profile is neither absent nor sRGB: the pixels the placed
    // picture is colour-managed from (the screen form, or the "CMYK" image itself) and their
    // profile. The full-size pixmap never is: it stays the plain screen form.
    void set_colour_source(plume::Image source, plume::Bytes profile);
    const plume::Image* colour_source() const;
    const plume::Bytes& colour_profile() const;

private:
    struct State {
        std::optional<plume::Image> screen;
        std::optional<QPixmap> pixmap;
        std::optional<plume::Image> colour;
        plume::Bytes profile;
    };
    // Shared, so copies of a holder make the full-size pixmap at most once between them.
    std::shared_ptr<State> state;
};

// "RGBA" is composited over white; "RGB" and "L" are taken as they are (no pixel copy); "I"
// (16-bit grey from PNG or TIFF) is shown as grey scaled from the 16-bit range when any value
// exceeds 255, else as it is; every other mode goes through Plume's plain conversion to
// "RGB". An embedded ICC profile that is not sRGB and fits the pixels becomes the holder's
// colour source; a damaged one is ignored with one line on standard error. Throws
// plume::Error when Plume cannot do it.
DisplayPixmap to_display_pixmap(const plume::Image& image);

// The picture shown for a screen form at the given logical size on a screen of the given
// device pixel ratio. The pixmap is made at size x ratio device pixels (with that ratio set)
// from the image itself: reduced by Plume's Lanczos resize, enlarged smoothly by Qt (icons).
// At its own size it is the full-size pixmap, ratio 1, at any ratio. With a colour source
// the result is converted to sRGB after the resize, so only the fitted pixels are. Throws
// plume::Error when there is no screen form or Qt cannot make the pixmap.
QPixmap fitted_pixmap(const DisplayPixmap& screen, QSize size, qreal ratio = 1.0);

// The full-size picture as the screen shows it: the full-size pixmap itself, or for an image
// with a colour source that pixmap's pixels converted to sRGB (made anew each call: it is for
// the crop dialog, not for every redraw).
QPixmap shown_full_pixmap(const DisplayPixmap& screen);

// The pixels every picture of the screen form is made from: its colour source when it has one,
// else its Plume pixels; nullptr for a holder made from a QPixmap.
const plume::Image* picture_pixels(const DisplayPixmap& screen);
// Pixels taken (cut or scaled) from picture_pixels, in the colours the screen shows: converted
// to sRGB when the holder has a colour source, else as they are ("RGB" or "L").
plume::Image shown_colours(plume::Image pixels, const DisplayPixmap& screen);
// A QImage over the rows of an "RGB" or "L" image, no copy: it lives no longer than the image.
QImage screen_qimage(const plume::Image& screen);

// The device pixel size a logical size takes at a ratio (each side rounded, at least 1).
QSize device_size(QSize logical, qreal ratio);

