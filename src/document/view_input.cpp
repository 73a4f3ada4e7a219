// SPDX-License-Identifier: MIT
#include "document/view_input.h"

#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/quillmere.h"
#include "document/zoom_canvas.h"

namespace {

// One notch of a mouse wheel.
constexpr int NOTCH = 120;

}  // namespace

ViewInput::ViewInput(Quillmere& window) : QObject(&window), window_(window) {
    window_.scroll_area->viewport()->installEventFilter(this);
    // Whether there is anything to pan changes with the picture's size and the view's.
    for (QScrollBar* bar : {window_.scroll_area->horizontalScrollBar(), window_.scroll_area->verticalScrollBar()}) {
        connect(bar, &QScrollBar::rangeChanged, this, &ViewInput::update_cursor);
    }
}

bool ViewInput::_can_pan() const {
    const QScrollArea* area = window_.scroll_area;
    if (!window_.chosen_zoom || area->widget() != window_.zoom_canvas) return false;
    return area->horizontalScrollBar()->maximum() > 0 || area->verticalScrollBar()->maximum() > 0;
}

void ViewInput::update_cursor() {
    QWidget* view = window_.scroll_area->viewport();
    if (drag_start_) view->setCursor(Qt::ClosedHandCursor);
    else if (_can_pan()) view->setCursor(Qt::OpenHandCursor);
    else view->unsetCursor();
}

bool ViewInput::eventFilter(QObject* watched, QEvent* event) {
    // The window is reached only for the events handled here: the viewport also gets events
    // while the window is being destroyed, when it is no longer a Quillmere.
    const auto area = [this] { return window_.scroll_area; };
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier)) return false;  // scrolls
        if (!window_.current_image) return true;
        wheel_rest_ += wheel->angleDelta().y();
        const int steps = wheel_rest_ / NOTCH;
        wheel_rest_ -= steps * NOTCH;
        if (steps != 0) window_.zoom_by_steps(steps, wheel->position());
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !window_.current_image) return false;
        drag_start_.reset();
        if (window_.chosen_zoom) window_.fit_to_window();
        else window_.zoom_to(ACTUAL_SIZE, mouse->position());
        update_cursor();
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !_can_pan()) return false;
        drag_start_ = mouse->position().toPoint();
        scroll_start_ = QPoint(area()->horizontalScrollBar()->value(), area()->verticalScrollBar()->value());
        update_cursor();
        return true;
    }
    case QEvent::MouseMove: {
        if (!drag_start_) return false;
        const QPoint moved = static_cast<QMouseEvent*>(event)->position().toPoint() - *drag_start_;
        // The scroll bars keep their values within range, so the picture's edges stop the pan.
        area()->horizontalScrollBar()->setValue(scroll_start_.x() - moved.x());
        area()->verticalScrollBar()->setValue(scroll_start_.y() - moved.y());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!drag_start_ || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        drag_start_.reset();
        update_cursor();
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
