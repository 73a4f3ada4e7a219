// SPDX-License-Identifier: MIT
#pragma once
// AVX2 versions of the hottest fixed-point kernels (private to resize.cpp). They are compiled
// for AVX2 only inside these functions and called only when the processor has it; results are
// bit-identical to the SSE2 kernels (same integer arithmetic, wider vectors). x86 only: other
// processors get avx2_enabled() alone, always false.
#include "raster/ops/resize_fixed.h"

#if PLUME_RESIZE_SSE2 && (defined(__x86_64__) || defined(__i386__))
#define PLUME_RESIZE_AVX2 1
#else
#define PLUME_RESIZE_AVX2 0
#endif

#if PLUME_RESIZE_AVX2
#include <immintrin.h>

#include "raster/cpu_features.h"

#define PLUME_AVX2 __attribute__((target("avx2")))
#endif

namespace plume::resize_detail {

// Whether the AVX2 kernels run: the processor's answer, which tests and benchmarks may switch
// off to exercise and measure the SSE2 kernels on the same machine.
inline bool& avx2_enabled() {
#if PLUME_RESIZE_AVX2
    static bool enabled = detail::cpu_has_avx2();
#else
    static bool enabled = false;
#endif
    return enabled;
}

// Taps a horizontal AVX2 kernel takes per step (C = 2 stays on SSE2).
constexpr int horizontal_group_avx2(int bands) { return bands == 1 ? 16 : 4; }

#if PLUME_RESIZE_AVX2

// Vertical pass over blocks of 32 elements; returns where it stopped (the SSE2 kernel finishes).
template <int kRows, class In, class Out>
PLUME_AVX2 int vertical_pass_avx2(const In* const* rows, int count, const VerticalTargets<Out, kRows>& to, int n,
                                  Prefetcher& ahead) {
    constexpr int kShift = pass_shift<In, Out>();
    constexpr bool kBytesIn = std::is_same_v<In, std::uint8_t>;
    const __m256i bias = _mm256_set1_epi32(1 << (kShift - 1));
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        ahead.step();
        __m256i acc[kRows][4];
        for (auto& a : acc) a[0] = a[1] = a[2] = a[3] = bias;
        for (int t = 0; t < count; t += 2) {
            __m256i u[4];
            if constexpr (kBytesIn) {
                // Per 128-bit lane, like the SSE2 kernel: u[0..3] (and the sums) hold elements
                // 0-3|16-19, 4-7|20-23, 8-11|24-27, 12-15|28-31.
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + i));
                const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + i));
                const __m256i lo = _mm256_unpacklo_epi8(x, y), hi = _mm256_unpackhi_epi8(x, y);
                u[0] = _mm256_unpacklo_epi8(lo, zero);
                u[1] = _mm256_unpackhi_epi8(lo, zero);
                u[2] = _mm256_unpacklo_epi8(hi, zero);
                u[3] = _mm256_unpackhi_epi8(hi, zero);
            } else {
                // Elements 0-3|8-11, 4-7|12-15, 16-19|24-27, 20-23|28-31.
                const auto* px = reinterpret_cast<const __m256i*>(rows[t] + i);
                const auto* py = reinterpret_cast<const __m256i*>(rows[t + 1] + i);
                const __m256i x0 = _mm256_loadu_si256(px), x1 = _mm256_loadu_si256(px + 1);
                const __m256i y0 = _mm256_loadu_si256(py), y1 = _mm256_loadu_si256(py + 1);
                u[0] = _mm256_unpacklo_epi16(x0, y0);
                u[1] = _mm256_unpackhi_epi16(x0, y0);
                u[2] = _mm256_unpacklo_epi16(x1, y1);
                u[3] = _mm256_unpackhi_epi16(x1, y1);
            }
            for (int r = 0; r < kRows; ++r) {
                std::int32_t pair;
                std::memcpy(&pair, to.weights[r] + t, sizeof pair);
                const __m256i w = _mm256_set1_epi32(pair);
                for (int k = 0; k < 4; ++k) acc[r][k] = _mm256_add_epi32(acc[r][k], _mm256_madd_epi16(u[k], w));
            }
        }
        for (int r = 0; r < kRows; ++r) {
            const __m256i p01 =
                _mm256_packs_epi32(_mm256_srai_epi32(acc[r][0], kShift), _mm256_srai_epi32(acc[r][1], kShift));
            const __m256i p23 =
                _mm256_packs_epi32(_mm256_srai_epi32(acc[r][2], kShift), _mm256_srai_epi32(acc[r][3], kShift));
            auto* dst = reinterpret_cast<__m256i*>(to.out[r] + i);
            if constexpr (std::is_same_v<Out, std::uint8_t>) {
                const __m256i bytes = _mm256_packus_epi16(p01, p23);
                // From byte rows the lanes come out in order; from int16 rows the quarters interleave.
                _mm256_storeu_si256(dst, kBytesIn ? bytes : _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
            } else if constexpr (kBytesIn) {
                _mm256_storeu_si256(dst, _mm256_permute2x128_si256(p01, p23, 0x20));
                _mm256_storeu_si256(dst + 1, _mm256_permute2x128_si256(p01, p23, 0x31));
            } else {
                _mm256_storeu_si256(dst, p01);
                _mm256_storeu_si256(dst + 1, p23);
            }
        }
    }
    return i;
}

// Eight int16 from `lo` in the low 128-bit lane, eight from `hi` in the high one.
PLUME_AVX2 inline __m256i load2(const std::int16_t* lo, const std::int16_t* hi) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(hi), reinterpret_cast<const __m128i*>(lo));
}

// Band sums of one output pixel, four taps per step (C = 3 or 4: two taps per 128-bit lane;
// C = 1: sixteen taps per step). `count` is a multiple of horizontal_group_avx2(C).
template <int C>
PLUME_AVX2 inline __m128i horizontal_taps_avx2(const std::int16_t* p, const std::int16_t* w, int count) {
    __m256i acc = _mm256_setzero_si256();
    if constexpr (C == 1) {
        for (int t = 0; t < count; t += 16) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + t));
            const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + t));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(v, wv));
        }
        __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
        return _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    } else {
        static_assert(C == 3 || C == 4);
        const __m256i spread = _mm256_set_epi32(1, 1, 1, 1, 0, 0, 0, 0);
        // Per 128-bit lane holding two pixels a, b: reorder to a0 b0 a1 b1 a2 b2 (a3 b3) for
        // the multiply-add.
        const __m256i pair_up = C == 4 ? _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8,
                                                          9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15)
                                       : _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, 0, 1, 0, 1, 0, 1, 6, 7,
                                                          2, 3, 8, 9, 4, 5, 10, 11, 0, 1, 0, 1);
        for (int t = 0; t < count; t += 4) {
            // Low lane pixels t, t+1; high lane t+2, t+3 (four 4-band pixels are one load).
            const std::int16_t* q = p + C * t;
            const __m256i v = C == 4 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)) : load2(q, q + 2 * C);
            const __m256i wv = _mm256_permutevar8x32_epi32(
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + t))), spread);
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(v, pair_up), wv));
        }
        return _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    }
}

template <int C, class Out>
PLUME_AVX2 void horizontal_pass_avx2(const std::int16_t* in, const AxisTaps<std::int16_t>& taps, int dst_size,
                                     Out* out) {
    constexpr int kGroup = horizontal_group_avx2(C);
    for (int x = 0; x < dst_size; ++x) {
        const __m128i sum = horizontal_taps_avx2<C>(in + static_cast<std::ptrdiff_t>(taps.first[x]) * C,
                                                    taps.weights_of(x), taps.padded_count(x, kGroup));
        store_pixel<C, Out, pass_shift<std::int16_t, Out>()>(sum, out + static_cast<std::ptrdiff_t>(x) * C);
    }
}

// premultiply_row for 4 RGBA or 8 LA pixels per step; returns where it stopped.
template <int C>
PLUME_AVX2 int premultiply_row_avx2(const std::uint8_t* in, int pixels, std::int16_t* out) {
    static_assert(C == 2 || C == 4);
    // Byte shuffle that copies each pixel's alpha word over its band words, per 128-bit lane.
    const __m256i spread = C == 4 ? _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7,
                                                     6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15)
                                  : _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3,
                                                     6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
    const __m256i alpha_lane = C == 4 ? _mm256_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0)
                                      : _mm256_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0);
    const __m256i alpha_scale = _mm256_and_si256(alpha_lane, _mm256_set1_epi16(256));
    const __m256i two = _mm256_set1_epi16(2);
    const int n = pixels * C;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)));
        const __m256i a = _mm256_or_si256(_mm256_andnot_si256(alpha_lane, _mm256_shuffle_epi8(v, spread)), alpha_scale);
        const __m256i p = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(v, a), two), 2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), p);
    }
    return i / C;
}

// unpremultiply_row for 8 RGBA or 16 LA pixels per step; returns where it stopped.
PLUME_AVX2 inline __m256 colour_factor_avx2(__m256 alpha) {
    const __m256 a =
        _mm256_min_ps(_mm256_max_ps(alpha, _mm256_setzero_ps()), _mm256_set1_ps(static_cast<float>(kQ6Max)));
    const __m256 shown = _mm256_set1_ps(kAlphaShown);
    return _mm256_and_ps(_mm256_cmp_ps(a, shown, _CMP_GT_OQ),
                         _mm256_div_ps(_mm256_set1_ps(256.0f), _mm256_max_ps(a, shown)));
}

PLUME_AVX2 inline __m256i scale_to_byte_avx2(__m256 v, __m256 factor) {
    return _mm256_cvtps_epi32(
        _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(v, factor), _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
}

template <int C>
PLUME_AVX2 int unpremultiply_row_avx2(const std::int16_t* in, int pixels, std::uint8_t* out) {
    static_assert(C == 2 || C == 4);
    const __m256i pick_even = _mm256_set1_epi32(1), pick_odd = _mm256_set1_epi32(1 << 16);
    const __m256 alpha_factor = _mm256_set1_ps(1.0f / (1 << kFracBits));
    const __m256 odd_alpha_lane = _mm256_castsi256_ps(_mm256_set_epi32(-1, 0, -1, 0, -1, 0, -1, 0));
    const __m256 odd_alpha_factor = _mm256_and_ps(odd_alpha_lane, alpha_factor);
    const int n = pixels * C;
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 16));
        const __m256 e0 = _mm256_cvtepi32_ps(_mm256_madd_epi16(v0, pick_even));
        const __m256 o0 = _mm256_cvtepi32_ps(_mm256_madd_epi16(v0, pick_odd));
        const __m256 e1 = _mm256_cvtepi32_ps(_mm256_madd_epi16(v1, pick_even));
        const __m256 o1 = _mm256_cvtepi32_ps(_mm256_madd_epi16(v1, pick_odd));
        __m256 fe0, fe1, fo0, fo1;
        if constexpr (C == 4) {
            // Alphas of pixels 0 1 4 5 | 2 3 6 7, spread back to the lanes of their pixels.
            const __m256 inverse = colour_factor_avx2(_mm256_shuffle_ps(o0, o1, _MM_SHUFFLE(3, 1, 3, 1)));
            fe0 = _mm256_unpacklo_ps(inverse, inverse);
            fe1 = _mm256_unpackhi_ps(inverse, inverse);
            fo0 = _mm256_or_ps(_mm256_andnot_ps(odd_alpha_lane, fe0), odd_alpha_factor);
            fo1 = _mm256_or_ps(_mm256_andnot_ps(odd_alpha_lane, fe1), odd_alpha_factor);
        } else {
            fe0 = colour_factor_avx2(o0);
            fe1 = colour_factor_avx2(o1);
            fo0 = fo1 = alpha_factor;
        }
        const __m256i w0 =
            _mm256_or_si256(scale_to_byte_avx2(e0, fe0), _mm256_slli_epi32(scale_to_byte_avx2(o0, fo0), 16));
        const __m256i w1 =
            _mm256_or_si256(scale_to_byte_avx2(e1, fe1), _mm256_slli_epi32(scale_to_byte_avx2(o1, fo1), 16));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(w0, w1), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
    return i / C;
}
#endif  // PLUME_RESIZE_AVX2

}  // namespace plume::resize_detail
