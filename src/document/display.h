// SPDX-License-Identifier: MIT
#pragma once
// Display conversion: any raster image to its full-size 8-bit screen form, and the fitted
// picture made from that form.
#include <memory>
#include <optional>

#include <QPixmap>
#include <QSize>

#include "raster/image.h"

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

private:
    struct State {
        std::optional<plume::Image> screen;
        std::optional<QPixmap> pixmap;
    };
    // Shared, so copies of a holder make the full-size pixmap at most once between them.
    std::shared_ptr<State> state;
};

// "RGBA" is composited over white; "RGB" and "L" are taken as they are (no pixel copy); "I"
// (16-bit grey from PNG or TIFF) is shown as grey scaled from the 16-bit range when any value
// exceeds 255, else as it is; every other mode goes through Plume's plain conversion to
// "RGB". Throws plume::Error when Plume cannot do it.
DisplayPixmap to_display_pixmap(const plume::Image& image);

// The picture shown for a screen form at the given size: reduced by Plume's Lanczos resize
// when smaller, enlarged smoothly by Qt when larger (icons), the pixmap itself when equal.
// Throws plume::Error when there is no screen form or Qt cannot make the pixmap.
QPixmap fitted_pixmap(const DisplayPixmap& screen, QSize size);

// How an "I" image's values map to the screen's 0..255: the 16-bit range when some value
// exceeds 255 (divided down, rounded), else the values themselves; below 0 is black.
std::uint8_t grey_for_screen(std::int32_t value, bool sixteen_bit);
