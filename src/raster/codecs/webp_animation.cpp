// SPDX-License-Identifier: MIT
// Animated WebP composed frame by frame (see webp_animation.h).
#include "raster/codecs/webp_animation.h"

#include <webp/decode.h>

#include <cstring>
#include <string>

#include "raster/c_handle.h"
#include "raster/codecs/blend.h"
#include "plume/error.h"

namespace plume {

namespace {

// Decodes a frame's bitstream as RGBA into rows of the given stride.
void decode_into(const WebPIterator& it, std::uint8_t* out, std::size_t stride, std::size_t size, int frame) {
    // The bitstream's own size must be the frame's, or it would draw outside its rectangle.
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(it.fragment.bytes, it.fragment.size, &features) != VP8_STATUS_OK ||
        features.width != it.width || features.height != it.height ||
        !WebPDecodeRGBAInto(it.fragment.bytes, it.fragment.size, out, size, static_cast<int>(stride))) {
        throw Error("WebP animation frame " + std::to_string(frame) + " is damaged");
    }
}

}  // namespace

Image WebPAnimation::frame(int n) {
    if (composed_ < 0 || composed_ > n) {
        canvas_ = Image();  // let the old canvas go before the new one is made
        canvas_ = Image(Mode::RGBA, width_, height_);  // transparent
        composed_ = -1;
        clear_pending_ = false;
    }
    while (composed_ < n) {
        WebPIterator it;
        if (!WebPDemuxGetFrame(demux_, composed_ + 2, &it)) {
            throw Error("WebP animation frame " + std::to_string(composed_ + 2) + " is missing");
        }
        const detail::CHandle<WebPIterator, WebPDemuxReleaseIterator> guard(&it);
        if (it.x_offset < 0 || it.y_offset < 0 || it.width < 1 || it.height < 1 || it.x_offset > width_ - it.width ||
            it.y_offset > height_ - it.height) {
            throw Error("WebP animation frame " + std::to_string(composed_ + 2) + " reaches outside the canvas");
        }
        if (clear_pending_) {
            for (int y = clear_y_; y < clear_y_ + clear_h_; ++y) {
                std::memset(canvas_.mutable_row(y) + static_cast<std::size_t>(clear_x_) * 4, 0,
                            static_cast<std::size_t>(clear_w_) * 4);
            }
            clear_pending_ = false;
        }
        try {
            draw(it);
        } catch (...) {
            composed_ = -1;  // the canvas is half drawn: start again next time
            throw;
        }
        ++composed_;
        if (it.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND) {
            clear_pending_ = true;
            clear_x_ = it.x_offset, clear_y_ = it.y_offset, clear_w_ = it.width, clear_h_ = it.height;
        }
    }
    return canvas_;
}

void WebPAnimation::draw(const WebPIterator& it) {
    const int number = it.frame_num;
    const std::size_t row_bytes = canvas_.row_bytes();
    std::uint8_t* origin = canvas_.mutable_row(it.y_offset) + static_cast<std::size_t>(it.x_offset) * 4;
    // The rows of the frame's rectangle inside the canvas, as one strided buffer.
    const std::size_t span = row_bytes * static_cast<std::size_t>(it.height - 1) + static_cast<std::size_t>(it.width) * 4;
    const bool blend = it.blend_method == WEBP_MUX_BLEND && it.has_alpha;
    if (!blend) {
        decode_into(it, origin, row_bytes, span, number);
        return;
    }
    if (composed_ < 0) {
        // Over the empty canvas, blending keeps the pixel for any alpha but 0, and leaves
        // the canvas transparent black where the frame is fully transparent.
        decode_into(it, origin, row_bytes, span, number);
        for (int y = 0; y < it.height; ++y) {
            std::uint8_t* d = origin + row_bytes * static_cast<std::size_t>(y);
            for (int x = 0; x < it.width; ++x, d += 4) {
                if (d[3] == 0) std::memset(d, 0, 4);
            }
        }
        return;
    }
    Image src = Image::uninitialized(Mode::RGBA, it.width, it.height);
    decode_into(it, src.mutable_data(), src.row_bytes(), src.byte_size(), number);
    for (int y = 0; y < it.height; ++y) {
        const std::uint8_t* s = src.row(y);
        std::uint8_t* d = origin + row_bytes * static_cast<std::size_t>(y);
        detail::blend_row_over(s, d, it.width);
    }
}

}  // namespace plume
