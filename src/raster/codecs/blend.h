// SPDX-License-Identifier: MIT
#pragma once
// Composing animation frames (APNG, animated WebP): a frame's row laid over the canvas.
#include <cstdint>
#include <cstring>

namespace plume::detail {

// "RGBA" source over destination, both unpremultiplied, width pixels.
inline void blend_row_over(const std::uint8_t* s, std::uint8_t* d, int width) {
    for (int x = 0; x < width; ++x, s += 4, d += 4) {
        const unsigned sa = s[3];
        if (sa == 255) {
            std::memcpy(d, s, 4);
        } else if (sa != 0) {
            const unsigned da = d[3] * (255 - sa) / 255;
            const unsigned oa = sa + da;
            for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>((s[c] * sa + d[c] * da + oa / 2) / oa);
            d[3] = static_cast<std::uint8_t>(oa);
        }
    }
}

}  // namespace plume::detail
