// SPDX-License-Identifier: MIT
#include "edit/crop_geometry.h"

#include <algorithm>

namespace {

// Truncation toward zero, as the stored selection needs it.
int trunc_int(double value) { return static_cast<int>(value); }

}  // namespace

QPoint centred_offset(QSize widget, QSize picture) {
    // Floor, not truncation: a picture wider than the widget sits at a negative offset.
    const auto half_floor = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    return {half_floor(widget.width() - picture.width()), half_floor(widget.height() - picture.height())};
}

QRect crop_to_display(QRect crop, double s) {
    return {trunc_int(crop.x() * s), trunc_int(crop.y() * s), trunc_int(crop.width() * s),
            trunc_int(crop.height() * s)};
}

QRect display_to_crop(QRect display, double s) {
    return {trunc_int(display.x() / s), trunc_int(display.y() / s), std::max(1, trunc_int(display.width() / s)),
            std::max(1, trunc_int(display.height() / s))};
}

std::vector<QRect> shading_bands(QRect d, QRect picture) {
    const int x0 = picture.x();
    const int y0 = picture.y();
    const int w = picture.width();
    const int h = picture.height();
    std::vector<QRect> bands;
    const auto add = [&bands](QRect band) {
        if (band.width() > 0 && band.height() > 0) bands.push_back(band);
    };
    if (d.top() > y0) add(QRect(x0, y0, w, d.top() - y0));
    if (d.bottom() < y0 + h - 1) add(QRect(x0, d.bottom() + 1, w, y0 + h - (d.bottom() + 1)));
    add(QRect(x0, d.top(), d.left() - x0, d.height()));
    add(QRect(d.right() + 1, d.top(), x0 + w - (d.right() + 1), d.height()));
    return bands;
}

std::array<QPoint, 8> handle_centres(QRect d) {
    const QPoint c = d.center();
    return {d.topLeft(),          d.topRight(),           d.bottomLeft(),         d.bottomRight(),
            QPoint(c.x(), d.top()), QPoint(c.x(), d.bottom()), QPoint(d.left(), c.y()), QPoint(d.right(), c.y())};
}

QRect handle_square(QPoint centre, int size) { return {centre.x() - size / 2, centre.y() - size / 2, size, size}; }

bool point_near(QPoint a, QPoint b, int threshold) {
    const long long dx = a.x() - b.x();
    const long long dy = a.y() - b.y();
    return dx * dx + dy * dy <= static_cast<long long>(threshold) * threshold;
}

CropHandle handle_at(QRect d, QPoint pos, int handle_size) {
    static constexpr std::array<CropHandle, 8> ORDER{CropHandle::TopLeft, CropHandle::TopRight, CropHandle::BottomLeft,
                                                     CropHandle::BottomRight, CropHandle::Top, CropHandle::Bottom,
                                                     CropHandle::Left, CropHandle::Right};
    const std::array<QPoint, 8> centres = handle_centres(d);
    for (std::size_t i = 0; i < centres.size(); ++i) {
        if (point_near(pos, centres[i], handle_size)) return ORDER[i];
    }
    return d.contains(pos) ? CropHandle::Move : CropHandle::None;
}

QRect drag_step(CropHandle handle, QRect s, QPoint delta, QRect picture) {
    const int dx = delta.x();
    const int dy = delta.y();
    QRect r = s;
    switch (handle) {
    case CropHandle::Left:
    case CropHandle::TopLeft:
    case CropHandle::BottomLeft:
        r.setLeft(std::min(s.left() + dx, s.right() - CROP_MIN_GAP));
        break;
    case CropHandle::Right:
    case CropHandle::TopRight:
    case CropHandle::BottomRight:
        r.setRight(std::max(s.right() + dx, s.left() + CROP_MIN_GAP));
        break;
    default:
        break;
    }
    switch (handle) {
    case CropHandle::Top:
    case CropHandle::TopLeft:
    case CropHandle::TopRight:
        r.setTop(std::min(s.top() + dy, s.bottom() - CROP_MIN_GAP));
        break;
    case CropHandle::Bottom:
    case CropHandle::BottomLeft:
    case CropHandle::BottomRight:
        r.setBottom(std::max(s.bottom() + dy, s.top() + CROP_MIN_GAP));
        break;
    default:
        break;
    }
    if (handle == CropHandle::Move) {
        r.translate(dx, dy);
        if (r.left() < picture.left()) r.moveLeft(picture.left());
        if (r.right() > picture.right()) r.moveRight(picture.right());
        if (r.top() < picture.top()) r.moveTop(picture.top());
        if (r.bottom() > picture.bottom()) r.moveBottom(picture.bottom());
    }
    return r.intersected(picture);
}

Qt::CursorShape cursor_for(CropHandle handle) {
    switch (handle) {
    case CropHandle::TopLeft:
    case CropHandle::BottomRight:
        return Qt::SizeFDiagCursor;
    case CropHandle::TopRight:
    case CropHandle::BottomLeft:
        return Qt::SizeBDiagCursor;
    case CropHandle::Left:
    case CropHandle::Right:
        return Qt::SizeHorCursor;
    case CropHandle::Top:
    case CropHandle::Bottom:
        return Qt::SizeVerCursor;
    case CropHandle::Move:
        return Qt::SizeAllCursor;
    case CropHandle::None:
        break;
    }
    return Qt::ArrowCursor;
}
