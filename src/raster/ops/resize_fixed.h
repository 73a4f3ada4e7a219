// SPDX-License-Identifier: MIT
#pragma once
// Fixed-point resampling kernels for 8-bit bands (private to resize.cpp): SSE2 kernels where
// the compiler targets SSE2 (every x86-64 processor has it), and plain C++ kernels, always
// compiled, for other processors. Both do the same integer arithmetic with the same rounding
// and saturation, so they give the same bytes.
//
// Between the passes a band value is an int16 with kFracBits fractional bits ("Q6"): 255 becomes
// 16320, leaving room for Lanczos overshoot, and one pass's sum of value x weight (2^14) stays
// well inside int32.
#if defined(__SSE2__)
#include <emmintrin.h>
#define PLUME_RESIZE_SSE2 1
#else
#define PLUME_RESIZE_SSE2 0
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "raster/ops/resize_filter.h"

namespace plume::resize_detail {

inline constexpr int kFracBits = 6;
inline constexpr int kQ6Max = 255 << kFracBits;
// Elements of zero padding after every row a horizontal pass reads, so its kernels may load
// whole vectors past the last tap.
inline constexpr int kRowPad = 32;

// Taps a horizontal kernel takes per step for C bands (the table pads counts to this).
constexpr int horizontal_group(int bands) { return bands == 1 ? 8 : bands == 2 ? 4 : 2; }

// Whether the vector kernels (SSE2, and AVX2 where that is on) run; off, the plain C++ kernels
// do. Always off without SSE2; tests switch it off to compare the two on the same machine.
inline bool& simd_enabled() {
    static bool enabled = PLUME_RESIZE_SSE2;
    return enabled;
}

template <class T>
constexpr int frac_bits() {
    return std::is_same_v<T, std::uint8_t> ? 0 : kFracBits;
}

// Right shift that turns a sum of In values times weights into an Out value.
template <class In, class Out>
constexpr int pass_shift() {
    return kWeightBits + frac_bits<In>() - frac_bits<Out>();
}

template <class Out>
inline Out saturate(int v) {
    if constexpr (std::is_same_v<Out, std::uint8_t>) {
        return static_cast<Out>(std::clamp(v, 0, 255));
    } else {
        return static_cast<Out>(std::clamp(v, -32768, 32767));
    }
}

// Nearest integer, ties to even: what the vector conversions do in the default rounding mode.
inline int round_even(float v) { return static_cast<int>(std::nearbyint(v)); }

#if PLUME_RESIZE_SSE2
// Rounds and shifts four int32 sums and stores 4 (u8: 16 of them from four sums) outputs.
template <class Out, int kShift>
inline void store16(Out* out, __m128i a0, __m128i a1, __m128i a2, __m128i a3) {
    a0 = _mm_srai_epi32(a0, kShift);
    a1 = _mm_srai_epi32(a1, kShift);
    a2 = _mm_srai_epi32(a2, kShift);
    a3 = _mm_srai_epi32(a3, kShift);
    const __m128i lo = _mm_packs_epi32(a0, a1);
    const __m128i hi = _mm_packs_epi32(a2, a3);
    if constexpr (std::is_same_v<Out, std::uint8_t>) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), hi);
    }
}

inline __m128i broadcast_pair(const std::int16_t* w) {
    std::int32_t pair;
    std::memcpy(&pair, w, sizeof pair);
    return _mm_set1_epi32(pair);
}
#endif

// Pulls a byte range into the cache a little at a time while a pass computes, so that the
// rows the next output row reads first are not fetched from memory in one stall.
class Prefetcher {
public:
    Prefetcher() = default;
    // Spreads [begin, end) over `steps` calls of step().
    Prefetcher(const std::uint8_t* begin, const std::uint8_t* end, int steps)
        : next_(begin), end_(end), per_step_(steps > 0 ? static_cast<int>((end - begin) / kLine / steps) + 1 : 0) {}

    void step() {
        for (int k = 0; k < per_step_ && next_ < end_; ++k, next_ += kLine) {
#if PLUME_RESIZE_SSE2
            _mm_prefetch(reinterpret_cast<const char*>(next_), _MM_HINT_T0);
#else
            __builtin_prefetch(next_, 0, 3);
#endif
        }
    }

private:
    static constexpr int kLine = 64;
    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    int per_step_ = 0;
};

// ---- vertical pass ----
// The output rows one vertical pass makes: kRows output rows that read the same source rows
// (with weight 0 where one of them does not) share every load and unpack.
template <class Out, int kRows>
struct VerticalTargets {
    const std::int16_t* weights[kRows];
    Out* out[kRows];
};

// out[r][i] = sum_t weights[r][t] * rows[t][i] for begin <= i < n, in plain C++ (also the tail
// of the vector kernels). Blocks of outputs keep the sums in a small array the compiler can
// vectorise.
template <int kRows, class In, class Out>
void vertical_pass_scalar(const In* const* rows, int count, const VerticalTargets<Out, kRows>& to, int begin, int n) {
    constexpr int kShift = pass_shift<In, Out>();
    constexpr int kBlock = 64;
    std::int32_t acc[kRows][kBlock];
    for (int i0 = begin; i0 < n; i0 += kBlock) {
        const int m = std::min(kBlock, n - i0);
        for (auto& a : acc) std::fill_n(a, m, 1 << (kShift - 1));
        for (int t = 0; t < count; ++t) {
            const In* row = rows[t] + i0;
            for (int r = 0; r < kRows; ++r) {
                const std::int32_t w = to.weights[r][t];
                for (int k = 0; k < m; ++k) acc[r][k] += w * row[k];
            }
        }
        for (int r = 0; r < kRows; ++r) {
            for (int k = 0; k < m; ++k) to.out[r][i0 + k] = saturate<Out>(acc[r][k] >> kShift);
        }
    }
}

#if PLUME_RESIZE_SSE2
// The same in SSE2. `count` is even: an odd tap list is padded by repeating its last row with
// weight 0. The tap loop sits inside a block of 16 outputs so the sums stay in registers.
template <int kRows, class In, class Out>
void vertical_pass(const In* const* rows, int count, const VerticalTargets<Out, kRows>& to, int begin, int n,
                   Prefetcher& ahead) {
    constexpr int kShift = pass_shift<In, Out>();
    const __m128i bias = _mm_set1_epi32(1 << (kShift - 1));
    const __m128i zero = _mm_setzero_si128();
    int i = begin;
    for (; i + 16 <= n; i += 16) {
        ahead.step();
        __m128i acc[kRows][4];
        for (auto& a : acc) a[0] = a[1] = a[2] = a[3] = bias;
        for (int t = 0; t < count; t += 2) {
            __m128i u[4];
            if constexpr (std::is_same_v<In, std::uint8_t>) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + i));
                const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + i));
                const __m128i lo = _mm_unpacklo_epi8(x, y);  // x0 y0 x1 y1 ...
                const __m128i hi = _mm_unpackhi_epi8(x, y);
                u[0] = _mm_unpacklo_epi8(lo, zero);
                u[1] = _mm_unpackhi_epi8(lo, zero);
                u[2] = _mm_unpacklo_epi8(hi, zero);
                u[3] = _mm_unpackhi_epi8(hi, zero);
            } else {
                const auto* px = reinterpret_cast<const __m128i*>(rows[t] + i);
                const auto* py = reinterpret_cast<const __m128i*>(rows[t + 1] + i);
                const __m128i x0 = _mm_loadu_si128(px), x1 = _mm_loadu_si128(px + 1);
                const __m128i y0 = _mm_loadu_si128(py), y1 = _mm_loadu_si128(py + 1);
                u[0] = _mm_unpacklo_epi16(x0, y0);
                u[1] = _mm_unpackhi_epi16(x0, y0);
                u[2] = _mm_unpacklo_epi16(x1, y1);
                u[3] = _mm_unpackhi_epi16(x1, y1);
            }
            for (int r = 0; r < kRows; ++r) {
                const __m128i w = broadcast_pair(to.weights[r] + t);
                for (int k = 0; k < 4; ++k) acc[r][k] = _mm_add_epi32(acc[r][k], _mm_madd_epi16(u[k], w));
            }
        }
        for (int r = 0; r < kRows; ++r) store16<Out, kShift>(to.out[r] + i, acc[r][0], acc[r][1], acc[r][2], acc[r][3]);
    }
    vertical_pass_scalar<kRows>(rows, count, to, i, n);
}
#endif

// ---- horizontal pass ----
// Filters one row of Q6 pixels (`in`) into `out` (dst_size pixels), in plain C++.
template <int C, class Out>
void horizontal_pass_scalar(const std::int16_t* in, const AxisTaps<std::int16_t>& taps, int dst_size, Out* out) {
    constexpr int kShift = pass_shift<std::int16_t, Out>();
    for (int x = 0; x < dst_size; ++x) {
        const std::int16_t* p = in + static_cast<std::ptrdiff_t>(taps.first[x]) * C;
        const std::int16_t* w = taps.weights_of(x);
        std::int32_t sum[C];
        std::fill_n(sum, C, 1 << (kShift - 1));
        for (int t = 0; t < taps.count[x]; ++t) {
            for (int c = 0; c < C; ++c) sum[c] += w[t] * p[t * C + c];
        }
        for (int c = 0; c < C; ++c) out[static_cast<std::ptrdiff_t>(x) * C + c] = saturate<Out>(sum[c] >> kShift);
    }
}

#if PLUME_RESIZE_SSE2
// Sum of one output pixel's taps, one int32 lane per band (lanes past the bands are junk).
// `p` points at the first tap's pixel; `count` is a multiple of horizontal_group(C).
template <int C>
inline __m128i horizontal_taps(const std::int16_t* p, const std::int16_t* w, int count) {
    __m128i acc = _mm_setzero_si128();
    if constexpr (C == 1) {
        // Eight taps at a time, summed across lanes at the end.
        for (int t = 0; t < count; t += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + t));
            const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + t));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(v, wv));
        }
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
        acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    } else if constexpr (C == 2) {
        // Four taps at a time: pixels 0,1 pair up in the low half, 2,3 in the high half.
        for (int t = 0; t < count; t += 4) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * t));
            v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
            v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
            __m128i wv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + t));
            wv = _mm_unpacklo_epi32(wv, wv);  // w0 w1 w0 w1 w2 w3 w2 w3
            acc = _mm_add_epi32(acc, _mm_madd_epi16(v, wv));
        }
        acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 8));
    } else {
        // Two taps at a time: interleave the bands of two neighbouring pixels (two loads are
        // cheaper than a byte shift, which competes with the unpack for the shuffle unit).
        for (int t = 0; t < count; t += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + C * t));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + C * (t + 1)));
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), broadcast_pair(w + t)));
        }
    }
    return acc;
}

// Rounds, shifts and stores the C band sums of one output pixel.
template <int C, class Out, int kShift>
inline void store_pixel(__m128i sum, Out* dst) {
    const __m128i shifted = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (kShift - 1))), kShift);
    const __m128i packed = _mm_packs_epi32(shifted, shifted);
    if constexpr (std::is_same_v<Out, std::uint8_t>) {
        const std::uint32_t bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(packed, packed)));
        std::memcpy(dst, &bytes, C);
    } else {
        const std::uint64_t words = static_cast<std::uint64_t>(_mm_cvtsi128_si64(packed));
        std::memcpy(dst, &words, C * sizeof(std::int16_t));
    }
}

// Filters one row of Q6 pixels (`in`, padded by kRowPad) into `out` (dst_size pixels).
template <int C, class Out>
void horizontal_pass(const std::int16_t* in, const AxisTaps<std::int16_t>& taps, int dst_size, Out* out) {
    constexpr int kGroup = horizontal_group(C);
    for (int x = 0; x < dst_size; ++x) {
        const __m128i sum = horizontal_taps<C>(in + static_cast<std::ptrdiff_t>(taps.first[x]) * C, taps.weights_of(x),
                                               taps.padded_count(x, kGroup));
        store_pixel<C, Out, pass_shift<std::int16_t, Out>()>(sum, out + static_cast<std::ptrdiff_t>(x) * C);
    }
}
#endif

// ---- between 8-bit pixels and Q6 ----
// Plain widening: value << kFracBits.
inline void widen_row(const std::uint8_t* in, int n, std::int16_t* out) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>(in[i] << kFracBits);
}

// Premultiplied widening for bands + alpha (C = 2 or 4, alpha last): a colour becomes
// (colour * alpha + 2) >> 2, i.e. colour * (alpha / 256) in Q6, and alpha becomes alpha << 6.
// Undone by unpremultiply_row. Plain C++ (also the tail of the vector kernels).
template <int C>
void premultiply_pixels(const std::uint8_t* in, int pixels, std::int16_t* out) {
    static_assert(C == 2 || C == 4);
    for (int i = 0, n = pixels * C; i < n; i += C) {
        const int a = in[i + C - 1];
        for (int c = 0; c < C - 1; ++c) out[i + c] = static_cast<std::int16_t>((in[i + c] * a + 2) >> 2);
        out[i + C - 1] = static_cast<std::int16_t>(a << kFracBits);
    }
}

#if PLUME_RESIZE_SSE2
template <int C>
void premultiply_row(const std::uint8_t* in, int pixels, std::int16_t* out) {
    static_assert(C == 2 || C == 4);
    // Per 16-bit lane: which lane holds the pixel's alpha, and the colour / alpha lane masks.
    constexpr int kSpread = C == 4 ? _MM_SHUFFLE(3, 3, 3, 3) : _MM_SHUFFLE(3, 3, 1, 1);
    const __m128i alpha_lane =
        C == 4 ? _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0) : _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
    const __m128i alpha_scale = _mm_and_si128(alpha_lane, _mm_set1_epi16(256));
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    auto premultiply = [&](__m128i v) {
        __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, kSpread), kSpread);
        a = _mm_or_si128(_mm_andnot_si128(alpha_lane, a), alpha_scale);
        return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(v, a), two), 2);
    };
    const int n = pixels * C;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), premultiply(_mm_unpacklo_epi8(v, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), premultiply(_mm_unpackhi_epi8(v, zero)));
    }
    premultiply_pixels<C>(in + i, (n - i) / C, out + i);
}
#endif

// Back from premultiplied Q6 to 8-bit: alpha rounds to nearest; a pixel whose alpha rounds
// to 0 gets colour 0; colours are divided by alpha and clamped to 0..255.
//
// The vector kernels split each pair of int16 into its even and odd member with a multiply-add
// (weights 1,0 and 0,1), which sign-extends without the shuffle unit: for RGBA the even lanes
// hold red and blue, the odd ones green and alpha; for LA, grey and alpha.
inline constexpr float kAlphaShown = 1 << (kFracBits - 1);  // Q6 alpha above this rounds to >= 1

inline void unpremultiply_pixels(const std::int16_t* in, int n, int bands, std::uint8_t* out) {
    for (int i = 0; i < n; i += bands) {
        const float a = std::clamp(static_cast<float>(in[i + bands - 1]), 0.0f, static_cast<float>(kQ6Max));
        const bool shown = a > kAlphaShown;
        for (int c = 0; c < bands - 1; ++c) {
            const float colour = shown ? std::clamp(in[i + c] * (256.0f / a), 0.0f, 255.0f) : 0.0f;
            out[i + c] = static_cast<std::uint8_t>(round_even(colour));
        }
        out[i + bands - 1] = static_cast<std::uint8_t>(round_even(a / (1 << kFracBits)));
    }
}

#if PLUME_RESIZE_SSE2

// 256 / alpha for alphas that round to at least 1, else 0.
inline __m128 colour_factor(__m128 alpha) {
    const __m128 a = _mm_min_ps(_mm_max_ps(alpha, _mm_setzero_ps()), _mm_set1_ps(static_cast<float>(kQ6Max)));
    const __m128 shown = _mm_set1_ps(kAlphaShown);
    return _mm_and_ps(_mm_cmpgt_ps(a, shown), _mm_div_ps(_mm_set1_ps(256.0f), _mm_max_ps(a, shown)));
}

inline __m128i scale_to_byte(__m128 v, __m128 factor) {
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(v, factor), _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}

template <int C>
void unpremultiply_row(const std::int16_t* in, int pixels, std::uint8_t* out, int begin = 0) {
    static_assert(C == 2 || C == 4);
    const __m128i pick_even = _mm_set1_epi32(1), pick_odd = _mm_set1_epi32(1 << 16);
    const __m128 alpha_factor = _mm_set1_ps(1.0f / (1 << kFracBits));
    // RGBA odd lanes alternate green and alpha.
    const __m128 odd_alpha_lane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, -1, 0));
    const __m128 odd_alpha_factor = _mm_and_ps(odd_alpha_lane, alpha_factor);
    const int n = pixels * C;
    int i = begin * C;
    for (; i + 16 <= n; i += 16) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8));
        const __m128 e0 = _mm_cvtepi32_ps(_mm_madd_epi16(v0, pick_even)),
                     o0 = _mm_cvtepi32_ps(_mm_madd_epi16(v0, pick_odd));
        const __m128 e1 = _mm_cvtepi32_ps(_mm_madd_epi16(v1, pick_even)),
                     o1 = _mm_cvtepi32_ps(_mm_madd_epi16(v1, pick_odd));
        __m128 fe0, fe1, fo0, fo1;
        if constexpr (C == 4) {
            const __m128 inverse = colour_factor(_mm_shuffle_ps(o0, o1, _MM_SHUFFLE(3, 1, 3, 1)));  // pixels 0..3
            fe0 = _mm_unpacklo_ps(inverse, inverse);
            fe1 = _mm_unpackhi_ps(inverse, inverse);
            fo0 = _mm_or_ps(_mm_andnot_ps(odd_alpha_lane, fe0), odd_alpha_factor);
            fo1 = _mm_or_ps(_mm_andnot_ps(odd_alpha_lane, fe1), odd_alpha_factor);
        } else {
            fe0 = colour_factor(o0);
            fe1 = colour_factor(o1);
            fo0 = fo1 = alpha_factor;
        }
        const __m128i w0 = _mm_or_si128(scale_to_byte(e0, fe0), _mm_slli_epi32(scale_to_byte(o0, fo0), 16));
        const __m128i w1 = _mm_or_si128(scale_to_byte(e1, fe1), _mm_slli_epi32(scale_to_byte(o1, fo1), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(w0, w1));
    }
    unpremultiply_pixels(in + i, n - i, C, out + i);
}
#endif

}  // namespace plume::resize_detail
