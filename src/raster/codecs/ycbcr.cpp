// SPDX-License-Identifier: MIT
#include "raster/codecs/ycbcr.h"

namespace plume {

namespace {

// Single-precision products summed left to right, then rounded half up and clamped: the same
// steps as libheif's, so the values agree to the bit (a different order or double precision
// moves about one value in a thousand by one level).
constexpr float kKr = 0.299f, kKb = 0.114f, kKg = 1.0f - kKr - kKb;
constexpr float kCbR = -kKr / (2 * (1 - kKb)), kCbG = -kKg / (2 * (1 - kKb)), kCbB = 0.5f;
constexpr float kCrR = 0.5f, kCrG = -kKg / (2 * (1 - kKr)), kCrB = -kKb / (2 * (1 - kKr));

inline std::uint8_t level(float v) {
    v += 0.5f;
    return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<std::uint8_t>(v);
}

template <int Samples, bool Alpha>
void convert(const std::uint8_t* rgb, int width, const YCbCrRow& out) {
    for (int x = 0; x < width; ++x, rgb += Samples) {
        const float r = rgb[0], g = rgb[1], b = rgb[2];
        out.y[x] = level(kKr * r + kKg * g + kKb * b);
        out.cb[x] = level(kCbR * r + kCbG * g + kCbB * b + 128);
        out.cr[x] = level(kCrR * r + kCrG * g + kCrB * b + 128);
        if constexpr (Alpha) out.alpha[x] = rgb[3];
    }
}

}  // namespace

void rgb_to_ycbcr(const std::uint8_t* rgb, int samples, int width, const YCbCrRow& out) {
    if (samples == 3) {
        convert<3, false>(rgb, width, out);
    } else if (out.alpha) {
        convert<4, true>(rgb, width, out);
    } else {
        convert<4, false>(rgb, width, out);
    }
}

}  // namespace plume
