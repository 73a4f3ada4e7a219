// SPDX-License-Identifier: MIT
#pragma once
// The widget that shows the picture at a chosen zoom inside the view's scroll area. It takes
// the zoomed picture's size, so the scroll area scrolls it, and paints only what is exposed,
// from tiles of the zoomed picture made on demand and kept for a few screens' worth; a
// picture reduced to no more than a screenful is made whole instead, like the fitted one.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include "document/display.h"
#include "document/zoom.h"

class ZoomCanvas : public QWidget {
    Q_OBJECT

public:
    explicit ZoomCanvas(QWidget* parent = nullptr);

    // Shows picture at zoom and takes the zoomed picture's logical size.
    void show_picture(const DisplayPixmap& picture, Zoom zoom);
    // Lets the picture and its tiles go.
    void clear();

    Zoom zoom() const { return zoom_; }
    const DisplayPixmap& picture() const { return picture_; }
    // Logical pixels per image pixel.
    double scale() const { return zoom_.value() / ratio_; }
    // The picture point (in image pixels) at a point of this widget, and back.
    QPointF image_point(QPointF widget_point) const { return widget_point / scale(); }
    QPointF widget_point(QPointF image_point) const { return image_point * scale(); }
    // Tiles kept at the moment: about twice what the view shows.
    std::size_t tile_count() const { return tiles_.size(); }

signals:
    // The screen's device pixel ratio changed under a shown picture: its size must be redone.
    void ratio_changed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Tile {
        QPixmap pixmap;  // null when it could not be made
        bool made = false;
        std::uint64_t used = 0;
    };
    QRect _tile_rect(std::pair<int, int> tile) const;
    // Makes the tiles not made yet, side by side.
    void _make_tiles(const std::vector<std::pair<int, int>>& wanted);
    void _drop_unused_tiles(std::size_t keep);
    // The device pixels of the zoomed picture under a rectangle of this widget.
    QRect _device_rect(QRect logical) const;

    DisplayPixmap picture_;
    Zoom zoom_;
    qreal ratio_ = 1.0;
    QSize device_;  // the zoomed picture in device pixels
    std::map<std::pair<int, int>, Tile> tiles_;
    QPixmap whole_;  // the picture at a zoom that reduces it whole
    std::uint64_t clock_ = 0;
};
