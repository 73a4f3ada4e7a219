// SPDX-License-Identifier: MIT
#include "document/zoom_canvas.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <QPaintEvent>
#include <QPainter>

#include "document/zoom_render.h"
#include "plume/parallel.h"

namespace {

// Side of a tile in device pixels: even, so tiles start on the grid of every zoom step.
constexpr int TILE = 256;
// Bytes of image pixels cut out for reduced tiles being made at one time.
constexpr double TILE_CUTS_IN_FLIGHT = 64.0 * 1024 * 1024;

int logical_side(int device, qreal ratio) { return std::max(1, static_cast<int>(std::ceil(device / ratio))); }

}  // namespace

// Mouse and wheel events are left to the view, which pans and zooms; the view's background
// shows beside the picture.
ZoomCanvas::ZoomCanvas(QWidget* parent) : QWidget(parent) {}

void ZoomCanvas::show_picture(const DisplayPixmap& picture, Zoom zoom) {
    picture_ = picture;
    zoom_ = zoom;
    ratio_ = devicePixelRatioF();
    device_ = zoomed_size(picture.size(), zoom);
    tiles_.clear();
    whole_ = QPixmap();
    setFixedSize(logical_side(device_.width(), ratio_), logical_side(device_.height(), ratio_));
    update();
}

void ZoomCanvas::clear() {
    picture_.reset();
    tiles_.clear();
    whole_ = QPixmap();
    device_ = QSize();
}

QRect ZoomCanvas::_tile_rect(std::pair<int, int> tile) const {
    return QRect(tile.first * TILE, tile.second * TILE, TILE, TILE).intersected(QRect(QPoint(0, 0), device_));
}

void ZoomCanvas::_make_tiles(const std::vector<std::pair<int, int>>& wanted) {
    if (wanted.empty()) return;
    const auto count = static_cast<int>(wanted.size());
    std::vector<QImage> made(wanted.size());
    std::vector<std::string> errors(wanted.size());
    const auto make = [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const auto at = static_cast<std::size_t>(i);
            try {
                made[at] = zoomed_part(picture_, zoom_, _tile_rect(wanted[at]));
            } catch (const std::exception& e) {
                errors[at] = e.what();
            }
        }
    };
    if (picture_pixels(picture_) == nullptr) {
        make(0, count);  // a picture held only as a QPixmap is read on this thread
    } else {
        // Side by side on the cores, as many at a time as keeps the image pixels cut out for
        // them within a few screens' worth.
        const QRect first = reduction_for(_tile_rect(wanted.front()), zoom_, picture_.size()).source;
        const double cut = zoom_.num < zoom_.den ? static_cast<double>(first.width()) * first.height() *
                                                       static_cast<double>(picture_pixels(picture_)->pixel_bytes())
                                                 : 0.0;
        const int at_once = cut > 0 ? std::max(1, static_cast<int>(TILE_CUTS_IN_FLIGHT / cut)) : count;
        for (int begin = 0; begin < count; begin += at_once) {
            const int end = std::min(count, begin + at_once);
            plume::detail::parallel_for(end - begin, 1, 1, [&](int b, int e) { make(begin + b, begin + e); });
        }
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        Tile& tile = tiles_[wanted[i]];
        tile.made = true;
        if (!made[i].isNull()) {
            tile.pixmap = QPixmap::fromImage(made[i]);
            tile.pixmap.setDevicePixelRatio(ratio_);
        } else if (!errors[i].empty()) {
            // A tile that cannot be made stays empty, and is not tried again while it is
            // kept; the view and the document go on.
            std::cout << "Display update error: " << errors[i] << std::endl;
        }
    }
}

void ZoomCanvas::_drop_unused_tiles(std::size_t keep) {
    if (tiles_.size() <= keep) return;
    std::vector<std::uint64_t> ages;
    ages.reserve(tiles_.size());
    for (const auto& entry : tiles_) ages.push_back(entry.second.used);
    std::nth_element(ages.begin(), ages.begin() + static_cast<std::ptrdiff_t>(ages.size() - keep), ages.end());
    const std::uint64_t oldest_kept = ages[ages.size() - keep];
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        it = it->second.used < oldest_kept ? tiles_.erase(it) : std::next(it);
    }
}

QRect ZoomCanvas::_device_rect(QRect logical) const {
    if (logical.isEmpty()) return QRect();
    const QPoint first(static_cast<int>(std::floor(logical.left() * ratio_)), static_cast<int>(std::floor(logical.top() * ratio_)));
    const QPoint last(static_cast<int>(std::ceil((logical.right() + 1) * ratio_)) - 1,
                      static_cast<int>(std::ceil((logical.bottom() + 1) * ratio_)) - 1);
    return QRect(first, last).intersected(QRect(QPoint(0, 0), device_));
}

void ZoomCanvas::paintEvent(QPaintEvent* event) {
    if (devicePixelRatioF() != ratio_) {
        // Drawn at the old ratio until the view has placed the picture again.
        QMetaObject::invokeMethod(this, &ZoomCanvas::ratio_changed, Qt::QueuedConnection);
    }
    if (!picture_ || device_.isEmpty()) return;
    const QRect device = _device_rect(event->rect());
    if (device.isEmpty()) return;
    QPainter painter(this);
    if (reduced_whole(picture_.size(), zoom_)) {
        // Small enough to be made whole, the way the fitted picture is (and with its filter),
        // once for this zoom; the painter takes only the exposed part.
        if (whole_.isNull()) {
            try {
                whole_ = fitted_pixmap(picture_, device_, 1.0);
                whole_.setDevicePixelRatio(ratio_);
            } catch (const std::exception& e) {
                std::cout << "Display update error: " << e.what() << std::endl;
                return;
            }
        }
        painter.drawPixmap(QPointF(0, 0), whole_);
        return;
    }
    ++clock_;
    const int first_column = device.left() / TILE;
    const int last_column = device.right() / TILE;
    const int first_row = device.top() / TILE;
    const int last_row = device.bottom() / TILE;
    std::vector<std::pair<int, int>> missing;
    for (int row = first_row; row <= last_row; ++row) {
        for (int column = first_column; column <= last_column; ++column) {
            Tile& tile = tiles_[{column, row}];
            tile.used = clock_;
            if (!tile.made) missing.emplace_back(column, row);
        }
    }
    _make_tiles(missing);
    for (int row = first_row; row <= last_row; ++row) {
        for (int column = first_column; column <= last_column; ++column) {
            const QPixmap& tile = tiles_[{column, row}].pixmap;
            if (!tile.isNull()) painter.drawPixmap(QPointF(column * TILE / ratio_, row * TILE / ratio_), tile);
        }
    }
    // Twice what is on screen: a step of panning back and forth finds its tiles made.
    const QRect visible = _device_rect(visibleRegion().boundingRect());
    const auto shown = visible.isEmpty() ? std::size_t{0}
                                         : static_cast<std::size_t>((visible.right() / TILE - visible.left() / TILE + 1) *
                                                                    (visible.bottom() / TILE - visible.top() / TILE + 1));
    _drop_unused_tiles(std::max<std::size_t>(2 * shown, 16));
}
