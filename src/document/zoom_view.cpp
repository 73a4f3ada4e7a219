// SPDX-License-Identifier: MIT
// Zoom and pan of the main view. The fitted label is the view's default; a chosen zoom puts the
// zoom canvas in its place, and every placement keeps a picture point under a point of the
// view (the pointer, or the view's centre).
#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include "app/quillmere.h"
#include "document/view_input.h"
#include "document/zoom_canvas.h"

namespace {

QPointF centre_of(const QWidget* widget) { return QPointF(widget->width() / 2.0, widget->height() / 2.0); }

}  // namespace

void Quillmere::init_zoom_view() {
    // Parked, hidden, under the scroll area until a zoom is chosen.
    zoom_canvas = new ZoomCanvas(scroll_area);
    zoom_canvas->hide();
    view_input = new ViewInput(*this);
    connect(zoom_canvas, &ZoomCanvas::ratio_changed, this, [this] {
        if (chosen_zoom) update_image_display();
    });
}

void Quillmere::zoom_in() {
    if (!_require_image()) return;
    zoom_by_steps(1, centre_of(scroll_area->viewport()));
}

void Quillmere::zoom_out() {
    if (!_require_image()) return;
    zoom_by_steps(-1, centre_of(scroll_area->viewport()));
}

void Quillmere::actual_size() {
    if (!_require_image()) return;
    zoom_to(ACTUAL_SIZE, centre_of(scroll_area->viewport()));
}

void Quillmere::fit_to_window() {
    if (!_require_image()) return;
    chosen_zoom.reset();
    update_image_display();
}

void Quillmere::zoom_by_steps(int steps, QPointF anchor) {
    if (!current_pixmap) return;
    double zoom = shown_zoom();
    std::optional<Zoom> next;
    for (int i = 0; i < std::abs(steps); ++i) {
        const std::optional<Zoom> step = steps > 0 ? zoom_step_above(zoom) : zoom_step_below(zoom);
        if (!step || !zoom_fits(current_pixmap.size(), *step, scroll_area->devicePixelRatioF())) break;
        next = step;
        zoom = step->value();
    }
    if (next) zoom_to(*next, anchor);
}

void Quillmere::zoom_to(Zoom zoom, QPointF anchor) {
    if (!current_pixmap || current_pixmap.size().isEmpty()) return;
    if (!zoom_fits(current_pixmap.size(), zoom, scroll_area->devicePixelRatioF())) return;
    const QPointF point = _picture_point_at(anchor);
    chosen_zoom = zoom;
    _place_zoomed(point, anchor);
    update_image_facts();
}

double Quillmere::shown_zoom() const {
    if (!current_pixmap || current_pixmap.size().isEmpty()) return 0;
    if (chosen_zoom) return chosen_zoom->value();
    const QPixmap placed = image_label->pixmap();
    if (placed.isNull()) return 0;
    return placed.deviceIndependentSize().width() * image_label->devicePixelRatioF() / current_pixmap.size().width();
}

void Quillmere::picture_moved(const QTransform& old_to_new) {
    // Only a zoomed view keeps a point. The size ties the word to the picture it is about, in
    // case the refresh it was meant for never comes.
    if (scroll_area->widget() == zoom_canvas && zoom_canvas->picture()) {
        pending_move = PictureMove{old_to_new, zoom_canvas->picture().size()};
    }
}

QPointF Quillmere::_picture_point_at(QPointF viewport_point) const {
    if (scroll_area->widget() == zoom_canvas && zoom_canvas->picture()) {
        return zoom_canvas->image_point(viewport_point - zoom_canvas->pos());
    }
    // The fitted picture, centred in the label as the label draws it.
    const QSize own = current_pixmap.size();
    const QPixmap placed = image_label->pixmap();
    if (placed.isNull() || own.isEmpty()) return QPointF(own.width() / 2.0, own.height() / 2.0);
    const QSize logical = placed.deviceIndependentSize().toSize();
    const QRect shown = QStyle::alignedRect(Qt::LeftToRight, image_label->alignment(), logical, image_label->contentsRect());
    const double scale = static_cast<double>(logical.width()) / own.width();
    return (viewport_point - image_label->pos() - shown.topLeft()) / scale;
}

void Quillmere::_show_in_view(QWidget* widget) {
    if (scroll_area->widget() == widget) return;
    // takeWidget hands the other one back without a parent: it stays parked under the area.
    QWidget* other = scroll_area->takeWidget();
    if (other != nullptr) {
        other->setParent(scroll_area);
        other->hide();
    }
    scroll_area->setWidget(widget);
    // setWidget turns the background fill on, which would paint the light palette colour over
    // the view's dark one.
    widget->setAutoFillBackground(false);
    if (widget == image_label) zoom_canvas->clear();
    else image_label->setPixmap(QPixmap());  // the fitted picture is made again on return
}

void Quillmere::_place_zoomed(QPointF point, QPointF anchor) {
    _show_in_view(zoom_canvas);
    zoom_canvas->show_picture(current_pixmap, *chosen_zoom);
    // The scroll bars come and go through a queued call of the scroll area's; the viewport's
    // final size is needed here to put the point under the anchor.
    QCoreApplication::sendPostedEvents(scroll_area, QEvent::MetaCall);
    const QSize view = scroll_area->viewport()->size();
    const double scale = zoom_canvas->scale();
    scroll_area->horizontalScrollBar()->setValue(
        scroll_keeping(point.x(), scale, anchor.x(), zoom_canvas->width(), view.width()));
    scroll_area->verticalScrollBar()->setValue(
        scroll_keeping(point.y(), scale, anchor.y(), zoom_canvas->height(), view.height()));
    view_input->update_cursor();
}

void Quillmere::_refresh_zoomed() {
    const QPointF centre = centre_of(scroll_area->viewport());
    const QSize after = current_pixmap.size();
    QPointF point(after.width() / 2.0, after.height() / 2.0);
    if (scroll_area->widget() == zoom_canvas && zoom_canvas->picture()) {
        const QSize before = zoom_canvas->picture().size();
        std::optional<QTransform> moved;
        if (pending_move && pending_move->before == before) moved = pending_move->old_to_new;
        point = follow_point(_picture_point_at(centre), before, after, moved);
    }
    pending_move.reset();
    _place_zoomed(point, centre);
}
