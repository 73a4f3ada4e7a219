// SPDX-License-Identifier: MIT
#include "document/zoom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QWidget>

namespace {

// A hair above the rounding of a zoom worked out from sizes, so that a fitted picture at
// exactly 100 % steps on to 150 %, not to 100 % again.
constexpr double STEP_TOLERANCE = 1e-9;

// Integer division drops the remainder, so both helpers round correctly only for non-negative
// values: with unit 3, 4 goes down to 3 and up to 6.
std::int64_t floor_to(std::int64_t value, std::int64_t unit) { return value / unit * unit; }
std::int64_t ceil_to(std::int64_t value, std::int64_t unit) { return (value + unit - 1) / unit * unit; }

// Half-open: end is one past the last pixel, so end - begin is the length.
struct Span {
    int begin = 0;
    int end = 0;
};

// One axis of reduction_for: device pixels on multiples of num are image pixels on multiples
// of den, so a part starting there has the pixel grid of the whole.
void reduction_axis(int d0, int d1, int side, Zoom zoom, Span& source, Span& output) {
    const std::int64_t num = zoom.num;
    const std::int64_t den = zoom.den;
    // Lanczos reaches three device pixels either way; one more is spare.
    const std::int64_t margin = ceil_to(4, num);
    // The side is padded up to a multiple of den, so both spans can run past the picture: side 100
    // at 2/3 gives 102 / 3 * 2 = 68, while zoomed_side gives 67.
    const std::int64_t whole = ceil_to(side, den) / den * num;
    const std::int64_t e0 = std::max<std::int64_t>(0, floor_to(d0, num) - margin);
    const std::int64_t e1 = std::min<std::int64_t>(whole, ceil_to(d1, num) + margin);
    output = {static_cast<int>(e0), static_cast<int>(e1)};
    // Both ends are multiples of num, so these divisions are exact. At 2/3 with side 100, device
    // 10 to 20 widens by a margin of 4 to output 6 to 24, taken from source 9 to 36.
    source = {static_cast<int>(e0 / num * den), static_cast<int>(e1 / num * den)};
}

}  // namespace

std::optional<Zoom> zoom_step_above(double zoom) {
    // The first match is the nearest step only while ZOOM_STEPS ascends; zoom_step_below relies on
    // the same order from the other end.
    for (Zoom step : ZOOM_STEPS) {
        if (step.value() > zoom * (1 + STEP_TOLERANCE)) return step;
    }
    return std::nullopt;
}

std::optional<Zoom> zoom_step_below(double zoom) {
    for (auto step = ZOOM_STEPS.rbegin(); step != ZOOM_STEPS.rend(); ++step) {
        if (step->value() < zoom * (1 - STEP_TOLERANCE)) return *step;
    }
    return std::nullopt;
}

int zoomed_side(int side, Zoom zoom) {
    // Rounds up so a partly covered last device pixel counts: 101 at 1/2 gives 51. The product is
    // 64-bit because side * num can exceed an int.
    const std::int64_t device = (static_cast<std::int64_t>(side) * zoom.num + zoom.den - 1) / zoom.den;
    return static_cast<int>(std::clamp<std::int64_t>(device, 1, INT32_MAX));
}

QSize zoomed_size(QSize image, Zoom zoom) {
    return QSize(zoomed_side(image.width(), zoom), zoomed_side(image.height(), zoom));
}

bool zoom_fits(QSize image, Zoom zoom, double ratio) {
    const QSize device = zoomed_size(image, zoom);
    // Qt limits widget sides in logical pixels, hence the ratio to compare device pixels.
    const double most = static_cast<double>(QWIDGETSIZE_MAX) * ratio;
    return device.width() <= most && device.height() <= most;
}

bool reduced_whole(QSize image, Zoom zoom) {
    constexpr double MOST_PIXELS = 2.0 * 1024 * 1024;
    const QSize device = zoomed_size(image, zoom);
    return zoom.num < zoom.den && static_cast<double>(device.width()) * device.height() <= MOST_PIXELS;
}

int clamp_scroll(int value, int content, int viewport) {
    // std::clamp needs its upper bound not below the lower one, so content smaller than the
    // viewport gets 0.
    return std::clamp(value, 0, std::max(0, content - viewport));
}

int scroll_keeping(double point, double scale, double anchor, int content, int viewport) {
    // Point 100 at scale 2 lies at 200 in the content; to sit under anchor 50 the scroll must be
    // 150. Clamping before the cast keeps a huge value from overflowing int.
    const double wanted = std::round(point * scale - anchor);
    const double most = std::max(0, content - viewport);
    return static_cast<int>(std::clamp(wanted, 0.0, most));
}

QRect source_rect(QRect device, Zoom zoom, QSize image) {
    if (device.isEmpty()) return QRect();
    const auto pixel = [zoom](int d) { return static_cast<int>(static_cast<std::int64_t>(d) * zoom.den / zoom.num); };
    const QPoint first(pixel(device.left()), pixel(device.top()));
    // QRect's right and bottom are inclusive, so this is the last pixel touched: at 3/2, device 4
    // falls in image pixel 4 * 2 / 3 = 2.
    const QPoint last(pixel(device.right()), pixel(device.bottom()));
    return QRect(first, last).intersected(QRect(QPoint(0, 0), image));
}

Reduction reduction_for(QRect device, Zoom zoom, QSize image) {
    Span sx, sy, ox, oy;
    // left + width is the exclusive end reduction_axis expects; right() would be one short.
    reduction_axis(device.left(), device.left() + device.width(), image.width(), zoom, sx, ox);
    reduction_axis(device.top(), device.top() + device.height(), image.height(), zoom, sy, oy);
    return {QRect(sx.begin, sy.begin, sx.end - sx.begin, sy.end - sy.begin),
            QRect(ox.begin, oy.begin, ox.end - ox.begin, oy.end - oy.begin)};
}

QPointF follow_point(QPointF point, QSize before, QSize after, const std::optional<QTransform>& moved) {
    QPointF next = point;
    // An explicit move wins over plain scaling, which would lose a turn or flip; an empty old size
    // skips the division and keeps the point.
    if (moved) {
        next = moved->map(point);
    } else if (!before.isEmpty()) {
        next = QPointF(point.x() * after.width() / before.width(), point.y() * after.height() / before.height());
    }
    return QPointF(std::clamp(next.x(), 0.0, static_cast<double>(after.width())),
                   std::clamp(next.y(), 0.0, static_cast<double>(after.height())));
}

QTransform transpose_move(plume::Transpose turn, QSize before) {
    const double w = before.width();
    const double h = before.height();
    switch (turn) {
    // QTransform maps x' = h - y, y' = x here: in a 40 x 30 picture (10, 5) goes to (25, 10).
    // Points are continuous positions, so edges map with w and h, not w - 1 and h - 1.
    case plume::Transpose::Rotate90Clockwise: return QTransform(0, 1, -1, 0, h, 0);
    case plume::Transpose::Rotate90CounterClockwise: return QTransform(0, -1, 1, 0, 0, w);
    case plume::Transpose::Rotate180: return QTransform(-1, 0, 0, -1, w, h);
    case plume::Transpose::FlipLeftRight: return QTransform(-1, 0, 0, 1, w, 0);
    case plume::Transpose::FlipTopBottom: return QTransform(1, 0, 0, -1, 0, h);
    }
    return QTransform();
}
