// SPDX-License-Identifier: MIT
#include "edit/crop_geometry.h"

#include <algorithm>

namespace {

// Truncation toward zero, as the stored selection needs it.
int trunc_int(double value) { return static_cast<int>(value); }

}  // namespace

// Does the crop selection's arithmetic on plain rectangles, with no widget or stored state: places
// the picture, scales the selection between picture and display pixels, finds the handle under a
// point, applies a drag and picks the cursor. Hits, drags and cursors all ask carries which edges
// a handle includes, so a corner is simply two edges at once.
QPoint centred_offset(QSize widget, QSize picture) {
    // Floor, not truncation: a picture wider than the widget sits at a negative offset.
    const auto half_floor = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    // A widget 100 wide with a picture 105 wide gives -5, hence -3, where plain division would
    // give -2.
    return {half_floor(widget.width() - picture.width()), half_floor(widget.height() - picture.height())};
}

QRect crop_to_display(QRect crop, double s) {
    return {trunc_int(crop.x() * s), trunc_int(crop.y() * s), trunc_int(crop.width() * s),
            trunc_int(crop.height() * s)};
}

// s is display pixels per picture pixel and must not be zero. Enlarged four times, a display width
// of 3 truncates to 0, so the size is held at 1 to keep the selection from becoming empty.
QRect display_to_crop(QRect display, double s) {
    return {trunc_int(display.x() / s), trunc_int(display.y() / s), std::max(1, trunc_int(display.width() / s)),
            std::max(1, trunc_int(display.height() / s))};
}

// Top and bottom bands span the picture and the side bands only d's height, so none overlap. With
// d at (20, 10) sized 50 x 30 in a 100 x 80 picture, the bottom band starts at y 40 and the right
// one at x 70.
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

QPoint handle_centre(QRect d, CropHandle handle) {
    const QPoint c = d.center();
    const int x = carries(handle, CropHandle::Left) ? d.left() : carries(handle, CropHandle::Right) ? d.right() : c.x();
    const int y = carries(handle, CropHandle::Top) ? d.top() : carries(handle, CropHandle::Bottom) ? d.bottom() : c.y();
    return {x, y};
}

std::array<QPoint, 8> handle_centres(QRect d) {
    std::array<QPoint, 8> centres;
    for (std::size_t i = 0; i < CROP_HANDLES.size(); ++i) centres[i] = handle_centre(d, CROP_HANDLES[i]);
    return centres;
}

QRect handle_square(QPoint centre, int size) { return {centre.x() - size / 2, centre.y() - size / 2, size, size}; }

bool point_near(QPoint a, QPoint b, int threshold) {
    // Widened so that the squares cannot overflow int.
    const long long dx = a.x() - b.x();
    const long long dy = a.y() - b.y();
    return dx * dx + dy * dy <= static_cast<long long>(threshold) * threshold;
}

CropHandle handle_at(QRect d, QPoint pos, int handle_size) {
    // Handles are tried before the interior, so a press just inside a corner resizes instead of
    // moving; where handles crowd together, the first in CROP_HANDLES wins.
    for (const CropHandle handle : CROP_HANDLES) {
        if (point_near(pos, handle_centre(d, handle), handle_size)) return handle;
    }
    return d.contains(pos) ? CropHandle::Move : CropHandle::None;
}

QRect drag_step(CropHandle handle, QRect s, QPoint delta, QRect picture) {
    QRect r = s;
    if (handle == CropHandle::Move) {
        r.translate(delta);
        if (r.left() < picture.left()) r.moveLeft(picture.left());
        if (r.right() > picture.right()) r.moveRight(picture.right());
        if (r.top() < picture.top()) r.moveTop(picture.top());
        if (r.bottom() > picture.bottom()) r.moveBottom(picture.bottom());
    } else {
        // The opposite edge stays put, and the dragged one stops CROP_MIN_GAP short of it, so the
        // rectangle never turns inside out.
        if (carries(handle, CropHandle::Left)) r.setLeft(std::min(s.left() + delta.x(), s.right() - CROP_MIN_GAP));
        if (carries(handle, CropHandle::Right)) r.setRight(std::max(s.right() + delta.x(), s.left() + CROP_MIN_GAP));
        if (carries(handle, CropHandle::Top)) r.setTop(std::min(s.top() + delta.y(), s.bottom() - CROP_MIN_GAP));
        if (carries(handle, CropHandle::Bottom)) r.setBottom(std::max(s.bottom() + delta.y(), s.top() + CROP_MIN_GAP));
    }
    // Cuts off whatever a resize pulled beyond the picture.
    return r.intersected(picture);
}

Qt::CursorShape cursor_for(CropHandle handle) {
    if (handle == CropHandle::Move) return Qt::SizeAllCursor;
    const bool horizontal = carries(handle, CropHandle::Left) || carries(handle, CropHandle::Right);
    const bool vertical = carries(handle, CropHandle::Top) || carries(handle, CropHandle::Bottom);
    if (horizontal && vertical) {
        // Top-left carries both edges and bottom-right neither, so equal answers mean the falling
        // diagonal.
        const bool falling = carries(handle, CropHandle::Top) == carries(handle, CropHandle::Left);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    if (horizontal) return Qt::SizeHorCursor;
    if (vertical) return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}
