// SPDX-License-Identifier: MIT
#pragma once
// Internal: the frames of an animated WebP composed onto one canvas by Plume, from the
// container's frame list and libwebp's still-image decoder.
#include <webp/demux.h>

#include "plume/image.h"

namespace plume {

// Composes frames the way viewers show them: each frame's rectangle drawn at its offset,
// alpha-blended or copied as the frame asks, the rectangle of a frame disposed to the
// background cleared to transparent before the next frame. The canvas is allocated once per
// pass from frame 0 and the work per frame is bounded by that frame's rectangle, so a huge
// canvas with tiny frames costs one canvas, not one per frame.
class WebPAnimation {
public:
    // demux must outlive this object.
    WebPAnimation(const WebPDemuxer* demux, int width, int height) : demux_(demux), width_(width), height_(height) {}

    // The canvas after frames 0..n (0-based), continuing from the last frame composed when
    // possible. Shares its pixels with the canvas: composing the next frame copies them only
    // if the caller still holds this one.
    Image frame(int n);

private:
    void draw(const WebPIterator& it);

    const WebPDemuxer* demux_;
    int width_, height_;
    Image canvas_;
    int composed_ = -1;  // last frame drawn on canvas_
    // The last frame's rectangle, when it is to be cleared before the next frame is drawn.
    bool clear_pending_ = false;
    int clear_x_ = 0, clear_y_ = 0, clear_w_ = 0, clear_h_ = 0;
};

}  // namespace plume
