// SPDX-License-Identifier: MIT
#pragma once
// Smooth scaling of a picture to fit a box, again and again, quick enough for large photos.
#include <QPixmap>
#include <QSize>

// The size a picture of size `full` takes inside `box` with its proportions kept (each side
// at least 1), as Qt's own aspect-ratio scaling gives it.
QSize fitted_size(QSize full, QSize box);

// A dialog over a 24-megapixel photo is laid out, then maximised, then perhaps resized by the
// user, and each fit would be a pass over every pixel of the photo. So the first fit that
// shrinks the picture to half or less also keeps a copy scaled to fit `reduce_to` (the
// screen); every later box that copy covers is scaled from it. The result shows exactly
// fitted_size(full, box) logical pixels, smoothly scaled: on a screen of device pixel ratio
// `ratio` it holds that size x ratio device pixels with the ratio set (`reduce_to` is then in
// device pixels too), so it is as sharp as the screen allows. At the picture's own size it is
// the picture itself, ratio 1.
class PictureFitter {
public:
    explicit PictureFitter(QPixmap picture = QPixmap()) : full(std::move(picture)) {}

    QPixmap fit(QSize box, QSize reduce_to, qreal ratio = 1.0);

private:
    QPixmap full;
    QPixmap reduced;  // null until a fit shrinks the picture to half or less
};
