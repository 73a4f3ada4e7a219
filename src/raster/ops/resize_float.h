// SPDX-License-Identifier: MIT
#pragma once
// Floating-point resampling kernels (private to resize.cpp): "I" and "F" in double, and 8-bit
// images reduced so far that fixed-point weights would be too coarse in float.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "raster/ops/resize_filter.h"

namespace plume::resize_detail {

// out[i] = sum_t weights[t] * rows[t][i] for i < n.
template <class T>
void vertical_pass_float(const T* const* rows, const T* weights, int count, int n, T* __restrict out) {
    const T w0 = weights[0];
    const T* __restrict r0 = rows[0];
    for (int i = 0; i < n; ++i) out[i] = w0 * r0[i];
    for (int t = 1; t < count; ++t) {
        const T w = weights[t];
        const T* __restrict r = rows[t];
        for (int i = 0; i < n; ++i) out[i] += w * r[i];
    }
}

template <class T, int C>
void horizontal_pass_float(const T* in, const AxisTaps<T>& taps, int dst_size, T* out) {
    for (int x = 0; x < dst_size; ++x) {
        const T* p = in + static_cast<std::ptrdiff_t>(taps.first[x]) * C;
        const T* w = taps.weights_of(x);
        T sum[C] = {};
        for (int t = 0; t < taps.count[x]; ++t) {
            for (int c = 0; c < C; ++c) sum[c] += w[t] * p[t * C + c];
        }
        std::copy(sum, sum + C, out + static_cast<std::ptrdiff_t>(x) * C);
    }
}

// Reads one band sample of type Pixel from packed bytes.
template <class Pixel>
inline Pixel read_sample(const std::uint8_t* bytes, int i) {
    Pixel v;
    std::memcpy(&v, bytes + static_cast<std::ptrdiff_t>(i) * sizeof(Pixel), sizeof(Pixel));
    return v;
}

// One source row to T. With alpha (last of C bands, 8-bit only), colours are premultiplied.
template <class T, class Pixel, int C, bool kAlpha>
void load_row_float(const std::uint8_t* bytes, int pixels, T* out) {
    const int n = pixels * C;
    if constexpr (kAlpha) {
        for (int i = 0; i < n; i += C) {
            const T a = static_cast<T>(bytes[i + C - 1]);
            for (int c = 0; c < C - 1; ++c) out[i + c] = bytes[i + c] * a * (T(1) / 255);
            out[i + C - 1] = a;
        }
    } else {
        for (int i = 0; i < n; ++i) out[i] = static_cast<T>(read_sample<Pixel>(bytes, i));
    }
}

template <class Pixel, class T>
inline Pixel to_pixel(T v) {
    if constexpr (std::is_same_v<Pixel, std::uint8_t>) {
        return static_cast<Pixel>(std::lrint(std::clamp(v, T(0), T(255))));
    } else if constexpr (std::is_same_v<Pixel, std::int32_t>) {
        constexpr T lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
        return static_cast<Pixel>(std::llrint(std::clamp(v, lo, hi)));
    } else {
        return static_cast<Pixel>(v);
    }
}

// One finished row of T back to pixels; with alpha, colours are divided by alpha and a pixel
// whose alpha rounds to 0 gets colour 0.
template <class T, class Pixel, int C, bool kAlpha>
void store_row_float(const T* in, int pixels, std::uint8_t* bytes) {
    const int n = pixels * C;
    if constexpr (kAlpha) {
        for (int i = 0; i < n; i += C) {
            const T a = std::clamp(in[i + C - 1], T(0), T(255));
            const std::uint8_t alpha = to_pixel<std::uint8_t>(a);
            for (int c = 0; c < C - 1; ++c) bytes[i + c] = alpha ? to_pixel<std::uint8_t>(in[i + c] * 255 / a) : 0;
            bytes[i + C - 1] = alpha;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const Pixel v = to_pixel<Pixel>(in[i]);
            std::memcpy(bytes + static_cast<std::ptrdiff_t>(i) * sizeof(Pixel), &v, sizeof(Pixel));
        }
    }
}

}  // namespace plume::resize_detail
