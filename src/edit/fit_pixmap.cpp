// SPDX-License-Identifier: MIT
#include "edit/fit_pixmap.h"

#include <algorithm>
#include <cmath>

QSize fitted_size(QSize full, QSize box) {
    QSize size = full.scaled(box, Qt::KeepAspectRatio);
    return {std::max(size.width(), 1), std::max(size.height(), 1)};
}

QPixmap PictureFitter::fit(QSize box, QSize reduce_to, qreal ratio) {
    if (full_.isNull()) return full_;
    const QSize logical = fitted_size(full_.size(), box);
    if (logical == full_.size()) return full_;
    const QSize target(std::max(1, static_cast<int>(std::lround(logical.width() * ratio))),
                       std::max(1, static_cast<int>(std::lround(logical.height() * ratio))));
    if (reduced_.isNull() && target.width() * 2 <= full_.width()) {
        const QSize cover = fitted_size(full_.size(), reduce_to.expandedTo(target));
        // Only worth keeping when it is itself much smaller than the picture.
        if (cover.width() * 2 <= full_.width())
            reduced_ = full_.scaled(cover, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    const bool from_reduced = !reduced_.isNull() && target.width() <= reduced_.width() &&
                              target.height() <= reduced_.height();
    const QPixmap& source = from_reduced ? reduced_ : full_;
    QPixmap result = target == source.size() ? source : source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    result.setDevicePixelRatio(ratio);
    return result;
}
