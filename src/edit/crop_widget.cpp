// SPDX-License-Identifier: MIT
#include "edit/crop_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

// Shows a picture scaled to the widget and lets the user reshape a selection on it with the mouse.
// The selection is stored in full-size picture pixels; painting and hit testing multiply it by
// scale_factor and then add the centring offset, and a drag goes back the other way. A press
// records the handle, the pointer and the selection on screen, moves work from that record, and a
// release clears it. A resize sets display_size and scale_factor together, because the conversions
// need both to describe the same fit. At first the selection covers the whole picture.
CropWidget::CropWidget(const QPixmap& pixmap, QWidget* parent)
    : QWidget(parent),
      original_pixmap(pixmap),
      display_pixmap(pixmap),
      crop_rect(pixmap.rect()),
      fitter(pixmap),
      display_size(pixmap.size()) {
    setMouseTracking(true);  // the cursor follows the handles with no button held
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(tr("Crop selection"));
}

void CropWidget::scale_image_to_fit() {
    // A widget not laid out yet has no room: keep the last picture rather than a scale of 0.
    if (original_pixmap.isNull() || width() <= 0 || height() <= 0) return;
    const QScreen* on = screen();
    const qreal ratio = devicePixelRatioF();
    display_size = fitted_size(original_pixmap.size(), size());
    // The second argument is in device pixels: a 1920x1080 screen at ratio 1.5 gives 2880x1620.
    // Without a screen the widget's own size stands in.
    display_pixmap = fitter.fit(size(), (on != nullptr ? on->size() : size()) * ratio, ratio);
    scale_factor = static_cast<double>(display_size.width()) / original_pixmap.width();
    // The widget never shrinks below the picture it last showed; a smaller window scrolls.
    setMinimumSize(display_size);
    update();
}

QSize CropWidget::sizeHint() const { return display_size; }

QRect CropWidget::get_display_rect() const { return crop_to_display(crop_rect, scale_factor); }

void CropWidget::set_crop_from_display(const QRect& rect) { crop_rect = display_to_crop(rect, scale_factor); }

QPoint CropWidget::_offset() const { return centred_offset(size(), display_size); }

QRect CropWidget::_screen_rect() const { return get_display_rect().translated(_offset()); }

void CropWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scale_image_to_fit();
}

void CropWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPoint offset = _offset();
    const QRect picture(offset, display_size);
    const QRect d = _screen_rect();

    painter.drawPixmap(picture, display_pixmap);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 150));
    // The shading goes down before the outline and handles, so those are drawn over it undimmed.
    for (const QRect& band : shading_bands(d, picture)) painter.drawRect(band);

    const QColor yellow(255, 255, 0);
    painter.setPen(QPen(yellow, 2, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(d);

    painter.setPen(QPen(yellow, 2, Qt::SolidLine));
    painter.setBrush(Qt::white);
    for (const QPoint& centre : handle_centres(d)) _draw_handle(painter, centre);
}

void CropWidget::_draw_handle(QPainter& painter, QPoint centre) const {
    painter.drawRect(handle_square(centre, handle_size));
}

CropHandle CropWidget::_get_handle_at_pos(QPoint pos) const { return handle_at(_screen_rect(), pos, handle_size); }

void CropWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    dragging = _get_handle_at_pos(pos);
    drag_start_pos = pos;
    drag_start_rect = _screen_rect();
}

void CropWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (dragging == CropHandle::None || !drag_start_pos || !drag_start_rect) {
        setCursor(cursor_for(_get_handle_at_pos(pos)));
        return;
    }
    const QPoint offset = _offset();
    const QRect picture(offset, display_size);
    // Each step starts from the rectangle at the press and the whole movement since, not from the
    // previous event, so rounding to picture pixels cannot build up during a drag. A press at
    // (100, 100) with the pointer now at (130, 90) passes (30, -10).
    const QRect r = drag_step(dragging, *drag_start_rect, pos - *drag_start_pos, picture);
    // drag_step works in widget coordinates, so the centring offset comes off before the
    // conversion to picture pixels.
    set_crop_from_display(r.translated(-offset));
    update();
    emit cropChanged(crop_rect);
}

void CropWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go of another button leaves a drag with the left one running.
    if (event->button() != Qt::LeftButton) return;
    dragging = CropHandle::None;
    drag_start_pos.reset();
    drag_start_rect.reset();
}
