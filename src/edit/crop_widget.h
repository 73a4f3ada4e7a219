// SPDX-License-Identifier: MIT
#pragma once
// A picture scaled to fit the widget with a rectangular selection on it: eight handles move
// its edges, a drag inside moves it whole, and the picture outside it is shaded. The
// selection is kept in the picture's own pixels whatever the display scale.
#include <optional>

#include <QPixmap>
#include <QRect>
#include <QWidget>

#include "edit/crop_geometry.h"
#include "edit/fit_pixmap.h"

class CropWidget : public QWidget {
    Q_OBJECT

public:
    explicit CropWidget(const QPixmap& pixmap, QWidget* parent = nullptr);

    QPixmap original_pixmap;  // the picture at full size
    QPixmap display_pixmap;   // the picture scaled to fit the widget, at the screen's device pixels
    double scale_factor = 1.0;  // display width / full width
    QRect crop_rect;          // the selection, in full-size picture pixels
    int handle_size = CROP_HANDLE_SIZE;

    // Rescales the picture to the widget's size (growing or shrinking) and repaints.
    void scale_image_to_fit();
    QSize sizeHint() const override;

    // The selection in display-pixmap coordinates, and storing one given in them.
    QRect get_display_rect() const;
    void set_crop_from_display(const QRect& rect);

signals:
    void cropChanged(const QRect& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Where the display pixmap sits in the widget, and the selection on screen.
    QPoint _offset() const;
    QRect _screen_rect() const;
    void _draw_handle(QPainter& painter, QPoint centre) const;
    CropHandle _get_handle_at_pos(QPoint pos) const;

    PictureFitter fitter;
    // The display pixmap's size in the widget's own (logical) pixels: every position and the
    // scale factor work in these, whatever the screen's device pixel ratio.
    QSize display_size;
    CropHandle dragging = CropHandle::None;
    std::optional<QPoint> drag_start_pos;
    std::optional<QRect> drag_start_rect;  // the selection on screen when the drag began
};
