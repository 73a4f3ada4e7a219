// SPDX-License-Identifier: MIT
#include "edit/fit_pixmap.h"

#include <algorithm>
#include <cmath>

// Fits a picture into a box and speeds up repeated fits with a reduced copy. Each fit finds the
// logical size, turns it into device pixels, and scales from the copy when that is large enough,
// otherwise from the full picture.
QSize fitted_size(QSize full, QSize box) {
    QSize size = full.scaled(box, Qt::KeepAspectRatio);
    return {std::max(size.width(), 1), std::max(size.height(), 1)};
}

QPixmap PictureFitter::fit(QSize box, QSize reduce_to, qreal ratio) {
    if (full.isNull()) return full;
    const QSize logical = fitted_size(full.size(), box);
    if (logical == full.size()) return full;
    const QSize target(std::max(1, static_cast<int>(std::lround(logical.width() * ratio))),
                       std::max(1, static_cast<int>(std::lround(logical.height() * ratio))));
    if (reduced.isNull() && target.width() * 2 <= full.width()) {
        // The box is grown to the target, so a target larger than the screen still gets a copy
        // made for it.
        const QSize cover = fitted_size(full.size(), reduce_to.expandedTo(target));
        // Only worth keeping when it is itself much smaller than the picture.
        if (cover.width() * 2 <= full.width())
            reduced = full.scaled(cover, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // A larger target goes back to the full picture, because enlarging the copy would blur it.
    const bool from_reduced = !reduced.isNull() && target.width() <= reduced.width() &&
                              target.height() <= reduced.height();
    const QPixmap& source = from_reduced ? reduced : full;
    QPixmap result = target == source.size() ? source : source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Setting the ratio detaches the result, so a shared source keeps its own.
    result.setDevicePixelRatio(ratio);
    return result;
}
