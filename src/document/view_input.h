// SPDX-License-Identifier: MIT
#pragma once
// The mouse on the main view: Ctrl + wheel zooms about the pointer (the wheel alone scrolls),
// a double-click switches between the fitted picture and actual size, and dragging with the
// left button pans a zoomed picture larger than the view.
#include <optional>

#include <QObject>
#include <QPoint>

class Quillmere;

class ViewInput : public QObject {
public:
    // Watches the window's view (its scroll area's viewport), which every mouse event on the
    // picture reaches, from the label or the zoomed canvas alike.
    explicit ViewInput(Quillmere& window);

    // The open hand over a picture that can be panned, the plain arrow otherwise.
    void update_cursor();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool _can_pan() const;

    Quillmere& window_;
    // Wheel turns smaller than a notch (touchpads) add up to one.
    int wheel_rest_ = 0;
    std::optional<QPoint> drag_start_;
    QPoint scroll_start_;
};
