// SPDX-License-Identifier: MIT
// Mode conversion. Every mode converts directly to and from "RGB", most also to and from
// "L" and "RGBA"; any other pair goes through one of those three. Conversions to "P" pick a
// palette for the whole image and so are handled apart from the row loops.
//
// Stored forms of the colour spaces, used in both directions:
// - "YCbCr": JPEG full range (ITU-R BT.601 with Cb and Cr offset by 128); Y is the luma.
// - "LAB": CIE L*a*b* relative to the D65 white, from and to sRGB (with its transfer curve).
//   Bytes are L* * 255 / 100, a* + 128 and b* + 128, each rounded and clipped to 0..255.
//   Decoders of files that store signed a*/b* map them to this form.
// - "HSV": hue 0..255 for 0..360 degrees, saturation and value 0..255.
// - "CMYK": the naive ink model without colour management: R = (255-C)(255-K)/255.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "raster/ops/convert_rows.h"
#include "plume/error.h"
#include "plume/ops.h"
#include "raster/ops/ops_internal.h"
#include "raster/ops/quantize.h"

namespace plume {

namespace detail {

namespace {

using Row = const std::uint8_t*;
using Out = std::uint8_t*;

// ---- pixel arithmetic ----

// Luma with the BT.601 weights, rounded: (299 R + 587 G + 114 B) / 1000.
inline std::uint8_t luma(int r, int g, int b) {
    return static_cast<std::uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

// a * b / 255 rounded to nearest, exact for a, b in 0..255.
inline std::uint8_t mul_div255(int a, int b) {
    const int t = a * b + 128;
    return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

inline std::uint8_t clip_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

inline std::uint8_t clip_int32(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp<std::int32_t>(v, 0, 255)); }

// Rounded and clipped; NaN gives 0. Selects rather than branches, so loops vectorise.
inline std::uint8_t clip_float(float v) {
    v = std::min(std::max(0.f, v), 255.f);  // max(0, NaN) is 0
    return static_cast<std::uint8_t>(static_cast<int>(v + 0.5f));
}

inline std::uint8_t threshold(std::uint8_t v) { return v >= 128 ? 255 : 0; }

inline std::int32_t load_i32(Row p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline float load_f32(Row p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store_i32(Out p, std::int32_t v) { std::memcpy(p, &v, 4); }
inline void store_f32(Out p, float v) { std::memcpy(p, &v, 4); }

inline void put_grey(Out p, std::uint8_t v) { p[0] = p[1] = p[2] = v; }

using StepFn = RowConverter::StepFn;

// Three bytes r, g, b packed into a word in memory order (the fourth byte is zero).
inline std::uint32_t pack_rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    if constexpr (std::endian::native == std::endian::little) return r | g << 8 | b << 16;
    return r << 24 | g << 16 | b << 8;
}

// Writes n "RGB" pixels given as packed words by pixel(x). Four-byte stores are cheaper than
// three single bytes; each one spills into the next pixel, which its own store overwrites,
// and the last pixel gets exactly three bytes.
template <typename PixelFn>
inline void write_rgb(Out d, int n, PixelFn pixel) {
    if (n <= 0) return;
    for (int x = 0; x < n - 1; ++x) {
        const std::uint32_t v = pixel(x);
        std::memcpy(d + 3 * x, &v, 4);
    }
    const std::uint32_t last = pixel(n - 1);
    std::memcpy(d + 3 * (n - 1), &last, 3);
}

inline std::uint32_t grey_word(std::uint32_t v) { return pack_rgb(v, v, v); }

// ---- "I" and "F" to grey bytes ----

void int_to_l(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) d[x] = clip_int32(load_i32(s + 4 * x));
}

void float_to_l(Row s, Out d, int n, const PaletteTables&) {
    int x = 0;
#ifdef __SSE2__
    // The compiler keeps the clipping's comparisons as branches (they could trap), so the
    // vector form is spelled out: 16 floats to 16 bytes. max(v, 0) gives 0 for NaN.
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.f), half = _mm_set1_ps(0.5f);
    auto clip4 = [&](int i) {
        const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(reinterpret_cast<const float*>(s + 4 * i)), zero), top);
        return _mm_cvttps_epi32(_mm_add_ps(v, half));
    };
    for (; x + 16 <= n; x += 16) {
        const __m128i lo = _mm_packs_epi32(clip4(x), clip4(x + 4));
        const __m128i hi = _mm_packs_epi32(clip4(x + 8), clip4(x + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; x < n; ++x) d[x] = clip_float(load_f32(s + 4 * x));
}

// ---- to "RGB" ----

void grey_to_rgb(Row s, Out d, int n, const PaletteTables&) {
    write_rgb(d, n, [s](int x) { return grey_word(s[x]); });
}

void palette_to_rgb(Row s, Out d, int n, const PaletteTables& pal) {
    write_rgb(d, n, [s, &pal](int x) { return pal.rgba[s[x]]; });  // the alpha byte is overwritten
}

void rgba_to_rgb(Row s, Out d, int n, const PaletteTables&) {
    write_rgb(d, n, [s](int x) {
        std::uint32_t v;
        std::memcpy(&v, s + 4 * x, 4);
        return v;  // the alpha byte is overwritten
    });
}

void la_to_rgb(Row s, Out d, int n, const PaletteTables&) {
    write_rgb(d, n, [s](int x) { return grey_word(s[2 * x]); });
}

// Light left by ink c under black ink k, (255 - c) * (255 - k) / 255 rounded, for every
// pair: three lookups per pixel beat the arithmetic, which does not vectorise well here.
using InkTable = std::array<std::array<std::uint8_t, 256>, 256>;
const InkTable& ink_table() {
    static const InkTable table = [] {
        InkTable t{};
        for (int k = 0; k < 256; ++k) {
            for (int c = 0; c < 256; ++c) {
                t[k][c] = mul_div255(255 - c, 255 - k);
            }
        }
        return t;
    }();
    return table;
}

void cmyk_to_rgb(Row s, Out d, int n, const PaletteTables&) {
    const InkTable& ink = ink_table();
    write_rgb(d, n, [s, &ink](int x) {
        Row p = s + 4 * x;
        const auto& light = ink[p[3]];
        return pack_rgb(light[p[0]], light[p[1]], light[p[2]]);
    });
}

// Through grey bytes in short runs: the clipping loop vectorises on its own, the spreading
// to three bytes does not, and together in one loop neither would.
template <StepFn ToGrey>
void grey_via_bytes_to_rgb(Row s, Out d, int n, const PaletteTables& pal) {
    constexpr int kRun = 1024;
    std::uint8_t grey[kRun];
    for (int x = 0; x < n; x += kRun) {
        const int count = std::min(kRun, n - x);
        ToGrey(s + 4 * static_cast<std::size_t>(x), grey, count, pal);
        grey_to_rgb(grey, d + 3 * static_cast<std::size_t>(x), count, pal);
    }
}

// YCbCr weights in 16.16 fixed point.
constexpr int kFix = 16;
constexpr int kHalf = 1 << (kFix - 1);

void ycbcr_to_rgb(Row s, Out d, int n, const PaletteTables&) {
    write_rgb(d, n, [s](int x) {
        const int y = s[3 * x], cb = s[3 * x + 1] - 128, cr = s[3 * x + 2] - 128;
        return pack_rgb(clip_byte(y + ((91881 * cr + kHalf) >> kFix)),                 // 1.402
                        clip_byte(y + ((-22554 * cb - 46802 * cr + kHalf) >> kFix)),   // 0.344136, 0.714136
                        clip_byte(y + ((116130 * cb + kHalf) >> kFix)));               // 1.772
    });
}

// ---- sRGB and CIE L*a*b* ----

// D65 white of the sRGB primaries (the rows of the matrix below summed).
constexpr float kWhiteX = 0.950470f, kWhiteZ = 1.088830f;
constexpr float kEpsilon = 216.f / 24389.f;  // (6/29)^3
constexpr float kKappa = 24389.f / 27.f;

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// Byte to linear light, for all 256 byte values.
const std::array<float, 256>& linear_table() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = srgb_to_linear(static_cast<float>(i) / 255.f);
        return t;
    }();
    return table;
}

// Linear light (0..1 in 65536 steps) back to an sRGB byte. The steps are fine enough that
// the table adds well under a tenth of a byte of error, even on the steep dark end.
constexpr int kEncodeSteps = 65535;
const std::array<std::uint8_t, kEncodeSteps + 1>& encode_table() {
    static const std::array<std::uint8_t, kEncodeSteps + 1> table = [] {
        std::array<std::uint8_t, kEncodeSteps + 1> t{};
        for (int i = 0; i <= kEncodeSteps; ++i) {
            const double v = static_cast<double>(i) / kEncodeSteps;
            const double c = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
            t[i] = static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0));
        }
        return t;
    }();
    return table;
}

inline std::uint8_t linear_to_byte(float v, const std::array<std::uint8_t, kEncodeSteps + 1>& table) {
    if (!(v > 0.f)) return 0;
    if (v >= 1.f) return 255;
    return table[static_cast<int>(v * kEncodeSteps + 0.5f)];
}

float lab_f_exact(float t) { return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.f) / 116.f; }

// The L*a*b* curve over 0..1 in 4096 steps, read with linear interpolation: a cube root per
// band is the slowest part of the conversion, and the interpolation is off by under 1e-5.
constexpr int kCurveSteps = 4096;
const std::array<float, kCurveSteps + 2>& lab_curve() {
    static const std::array<float, kCurveSteps + 2> table = [] {
        std::array<float, kCurveSteps + 2> t{};
        for (int i = 0; i <= kCurveSteps + 1; ++i) t[i] = lab_f_exact(static_cast<float>(i) / kCurveSteps);
        return t;
    }();
    return table;
}

inline float lab_f(float t, const std::array<float, kCurveSteps + 2>& curve) {
    if (!(t >= 0.f && t < 1.f)) return lab_f_exact(t);  // white's own rounding can reach 1
    const float at = t * kCurveSteps;
    const int i = static_cast<int>(at);
    return curve[i] + (curve[i + 1] - curve[i]) * (at - static_cast<float>(i));
}
inline float lab_f_inverse(float t) {
    const float cube = t * t * t;
    return cube > kEpsilon ? cube : (116.f * t - 16.f) / kKappa;
}

void rgb_to_lab(Row s, Out d, int n, const PaletteTables&) {
    const auto& lin = linear_table();
    const auto& curve = lab_curve();
    for (int x = 0; x < n; ++x) {
        const float r = lin[s[3 * x]], g = lin[s[3 * x + 1]], b = lin[s[3 * x + 2]];
        const float fx = lab_f((0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / kWhiteX, curve);
        const float fy = lab_f(0.2126729f * r + 0.7151522f * g + 0.0721750f * b, curve);
        const float fz = lab_f((0.0193339f * r + 0.1191920f * g + 0.9503041f * b) / kWhiteZ, curve);
        const float l_star = 116.f * fy - 16.f;
        d[3 * x] = clip_float(l_star * 255.f / 100.f);
        d[3 * x + 1] = clip_float(500.f * (fx - fy) + 128.f);
        d[3 * x + 2] = clip_float(200.f * (fy - fz) + 128.f);
    }
}

void lab_to_rgb(Row s, Out d, int n, const PaletteTables&) {
    const auto& encode = encode_table();
    for (int x = 0; x < n; ++x) {
        const float l_star = s[3 * x] * (100.f / 255.f);
        const float fy = (l_star + 16.f) / 116.f;
        const float fx = fy + (s[3 * x + 1] - 128) / 500.f;
        const float fz = fy - (s[3 * x + 2] - 128) / 200.f;
        const float X = lab_f_inverse(fx) * kWhiteX;
        const float Y = l_star > kKappa * kEpsilon ? fy * fy * fy : l_star / kKappa;
        const float Z = lab_f_inverse(fz) * kWhiteZ;
        d[3 * x] = linear_to_byte(3.2404542f * X - 1.5371385f * Y - 0.4985314f * Z, encode);
        d[3 * x + 1] = linear_to_byte(-0.9692660f * X + 1.8760108f * Y + 0.0415560f * Z, encode);
        d[3 * x + 2] = linear_to_byte(0.0556434f * X - 0.2040259f * Y + 1.0572252f * Z, encode);
    }
}

// ---- HSV ----

void rgb_to_hsv(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) {
        const int r = s[3 * x], g = s[3 * x + 1], b = s[3 * x + 2];
        const int hi = std::max({r, g, b}), lo = std::min({r, g, b}), delta = hi - lo;
        float hue = 0.f;  // in sixths of the circle, 0..6
        if (delta > 0) {
            if (hi == r) {
                hue = static_cast<float>(g - b) / delta;
                if (hue < 0.f) hue += 6.f;
            } else if (hi == g) {
                hue = 2.f + static_cast<float>(b - r) / delta;
            } else {
                hue = 4.f + static_cast<float>(r - g) / delta;
            }
        }
        d[3 * x] = static_cast<std::uint8_t>(hue * (255.f / 6.f) + 0.5f);
        d[3 * x + 1] = static_cast<std::uint8_t>(hi == 0 ? 0 : (delta * 255 + hi / 2) / hi);
        d[3 * x + 2] = static_cast<std::uint8_t>(hi);
    }
}

void hsv_to_rgb(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) {
        const int sat = s[3 * x + 1], value = s[3 * x + 2];
        Out p = d + 3 * x;
        if (sat == 0) {
            put_grey(p, static_cast<std::uint8_t>(value));
            continue;
        }
        const float hue = s[3 * x] * (6.f / 255.f);  // in sixths of the circle, 0..6
        const int whole = static_cast<int>(hue);
        const float frac = hue - whole, sv = sat / 255.f, v = static_cast<float>(value);
        const int sector = whole % 6;  // a full turn (255) is red again
        const std::uint8_t vv = static_cast<std::uint8_t>(value);
        const std::uint8_t p_ = clip_float(v * (1.f - sv));
        const std::uint8_t q = clip_float(v * (1.f - sv * frac));
        const std::uint8_t t = clip_float(v * (1.f - sv * (1.f - frac)));
        switch (sector) {
            case 0: p[0] = vv, p[1] = t, p[2] = p_; break;
            case 1: p[0] = q, p[1] = vv, p[2] = p_; break;
            case 2: p[0] = p_, p[1] = vv, p[2] = t; break;
            case 3: p[0] = p_, p[1] = q, p[2] = vv; break;
            case 4: p[0] = t, p[1] = p_, p[2] = vv; break;
            default: p[0] = vv, p[1] = p_, p[2] = q; break;
        }
    }
}

// ---- from "RGB" ----

void rgb_to_rgba(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) {
        d[4 * x] = s[3 * x];
        d[4 * x + 1] = s[3 * x + 1];
        d[4 * x + 2] = s[3 * x + 2];
        d[4 * x + 3] = 255;
    }
}

void rgb_to_l(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) d[x] = luma(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
}

void rgb_to_one(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) d[x] = threshold(luma(s[3 * x], s[3 * x + 1], s[3 * x + 2]));
}

void rgb_to_la(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) {
        d[2 * x] = luma(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
        d[2 * x + 1] = 255;
    }
}

void rgb_to_int(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) store_i32(d + 4 * x, luma(s[3 * x], s[3 * x + 1], s[3 * x + 2]));
}

void rgb_to_float(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) store_f32(d + 4 * x, luma(s[3 * x], s[3 * x + 1], s[3 * x + 2]));
}

void rgb_to_cmyk(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) {
        const int r = s[3 * x], g = s[3 * x + 1], b = s[3 * x + 2];
        const int hi = std::max({r, g, b});
        Out p = d + 4 * x;
        p[3] = static_cast<std::uint8_t>(255 - hi);
        if (hi == 0) {
            p[0] = p[1] = p[2] = 0;
            continue;
        }
        // C = (1 - R' - K') / (1 - K') with 1 - K' = max / 255.
        p[0] = static_cast<std::uint8_t>(((hi - r) * 255 + hi / 2) / hi);
        p[1] = static_cast<std::uint8_t>(((hi - g) * 255 + hi / 2) / hi);
        p[2] = static_cast<std::uint8_t>(((hi - b) * 255 + hi / 2) / hi);
    }
}

void rgb_to_ycbcr(Row s, Out d, int n, const PaletteTables&) {
    // The offset keeps the sums positive before the shift and adds 128 to both chroma bands.
    constexpr int offset = (128 << kFix) + kHalf;
    for (int x = 0; x < n; ++x) {
        const int r = s[3 * x], g = s[3 * x + 1], b = s[3 * x + 2];
        d[3 * x] = luma(r, g, b);
        d[3 * x + 1] = clip_byte((-11059 * r - 21709 * g + 32768 * b + offset) >> kFix);  // -.168736 -.331264 .5
        d[3 * x + 2] = clip_byte((32768 * r - 27439 * g - 5329 * b + offset) >> kFix);    // .5 -.418688 -.081312
    }
}

// ---- "RGBA", "LA", "L", "1", "I", "F" among themselves ----

void rgba_to_l(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) d[x] = luma(s[4 * x], s[4 * x + 1], s[4 * x + 2]);
}

void rgba_to_la(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) {
        d[2 * x] = luma(s[4 * x], s[4 * x + 1], s[4 * x + 2]);
        d[2 * x + 1] = s[4 * x + 3];
    }
}

void grey_to_rgba(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) {
        put_grey(d + 4 * x, s[x]);
        d[4 * x + 3] = 255;
    }
}

void la_to_rgba(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) {
        put_grey(d + 4 * x, s[2 * x]);
        d[4 * x + 3] = s[2 * x + 1];
    }
}

void palette_to_rgba(Row s, Out d, int n, const PaletteTables& pal) {
    for (int x = 0; x < n; ++x) std::memcpy(d + 4 * x, &pal.rgba[s[x]], 4);
}

void palette_to_l(Row s, Out d, int n, const PaletteTables& pal) {
    for (int x = 0; x < n; ++x) d[x] = pal.grey[s[x]];
}

void copy_bytes(Row s, Out d, int n, const PaletteTables&) { std::memcpy(d, s, static_cast<std::size_t>(n)); }

void la_to_l(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) d[x] = s[2 * x];
}

void l_to_la(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) {
        d[2 * x] = s[x];
        d[2 * x + 1] = 255;
    }
}

void l_to_one(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) d[x] = threshold(s[x]);
}

void l_to_int(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) store_i32(d + 4 * x, s[x]);
}

void l_to_float(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) store_f32(d + 4 * x, s[x]);
}

void int_to_float(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) store_f32(d + 4 * x, static_cast<float>(load_i32(s + 4 * x)));
}

// Rounded to nearest and clipped to the int32 range; NaN gives 0.
void float_to_int(Row s, Out d, int n, const PaletteTables&) {
    for (int x = 0; x < n; ++x) {
        const double v = load_f32(s + 4 * x);
        std::int32_t i = 0;
        if (v >= 2147483647.0) {
            i = 2147483647;
        } else if (v <= -2147483648.0) {
            i = -2147483647 - 1;
        } else if (v == v) {
            i = static_cast<std::int32_t>(std::lround(v));
        }
        store_i32(d + 4 * x, i);
    }
}

// ---- routing ----

// The single-step conversion between two modes, or nullptr when there is none.
StepFn direct_step(Mode from, Mode to) {
    switch (to) {
        case Mode::RGB:
            switch (from) {
                case Mode::One: case Mode::L: return grey_to_rgb;
                case Mode::P: return palette_to_rgb;
                case Mode::RGBA: return rgba_to_rgb;
                case Mode::LA: return la_to_rgb;
                case Mode::CMYK: return cmyk_to_rgb;
                case Mode::YCbCr: return ycbcr_to_rgb;
                case Mode::LAB: return lab_to_rgb;
                case Mode::HSV: return hsv_to_rgb;
                case Mode::I: return grey_via_bytes_to_rgb<int_to_l>;
                case Mode::F: return grey_via_bytes_to_rgb<float_to_l>;
                default: return nullptr;
            }
        case Mode::RGBA:
            switch (from) {
                case Mode::One: case Mode::L: return grey_to_rgba;
                case Mode::P: return palette_to_rgba;
                case Mode::RGB: return rgb_to_rgba;
                case Mode::LA: return la_to_rgba;
                default: return nullptr;
            }
        case Mode::L:
            switch (from) {
                case Mode::One: return copy_bytes;
                case Mode::P: return palette_to_l;
                case Mode::RGB: return rgb_to_l;
                case Mode::RGBA: return rgba_to_l;
                case Mode::LA: return la_to_l;
                case Mode::I: return int_to_l;
                case Mode::F: return float_to_l;
                default: return nullptr;
            }
        case Mode::One:
            switch (from) {
                case Mode::L: return l_to_one;
                case Mode::RGB: return rgb_to_one;
                default: return nullptr;
            }
        case Mode::LA:
            switch (from) {
                case Mode::L: return l_to_la;
                case Mode::RGB: return rgb_to_la;
                case Mode::RGBA: return rgba_to_la;
                default: return nullptr;
            }
        case Mode::I:
            switch (from) {
                case Mode::L: return l_to_int;
                case Mode::RGB: return rgb_to_int;
                case Mode::F: return float_to_int;
                default: return nullptr;
            }
        case Mode::F:
            switch (from) {
                case Mode::L: return l_to_float;
                case Mode::RGB: return rgb_to_float;
                case Mode::I: return int_to_float;
                default: return nullptr;
            }
        case Mode::CMYK: return from == Mode::RGB ? rgb_to_cmyk : nullptr;
        case Mode::YCbCr: return from == Mode::RGB ? rgb_to_ycbcr : nullptr;
        case Mode::LAB: return from == Mode::RGB ? rgb_to_lab : nullptr;
        case Mode::HSV: return from == Mode::RGB ? rgb_to_hsv : nullptr;
        case Mode::P: return nullptr;
    }
    return nullptr;
}

bool carries_alpha(Mode mode) { return mode == Mode::RGBA || mode == Mode::LA || mode == Mode::P; }
bool is_grey(Mode mode) {
    return mode == Mode::One || mode == Mode::L || mode == Mode::LA || mode == Mode::I || mode == Mode::F;
}

// Middle modes to try, best first: keep alpha when both ends have it, stay grey when both
// ends are grey, else go through "RGB".
std::array<Mode, 3> middle_modes(Mode from, Mode to) {
    if (carries_alpha(from) && carries_alpha(to)) return {Mode::RGBA, Mode::RGB, Mode::L};
    if (is_grey(from) && is_grey(to)) return {Mode::L, Mode::RGB, Mode::RGBA};
    return {Mode::RGB, Mode::L, Mode::RGBA};
}

std::string unsupported(Mode from, Mode to) {
    return "cannot convert an image from mode \"" + std::string(mode_name(from)) + "\" to mode \"" +
           std::string(mode_name(to)) + "\"";
}

}  // namespace

PaletteTables::PaletteTables(const Palette* palette) {
    for (int i = 0; i < 256; ++i) {
        Rgba c{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 255};
        if (palette) c = static_cast<std::size_t>(i) < palette->colors.size() ? palette->colors[i] : Rgba{};
        const std::uint8_t bytes[4] = {c.r, c.g, c.b, c.a};
        std::memcpy(&rgba[i], bytes, 4);
        grey[i] = luma(c.r, c.g, c.b);
    }
}

RowConverter::RowConverter(Mode from, Mode to, const Palette* palette) : palette_(palette) {
    if (from == to) {
        first_ = nullptr;
        middle_pixel_bytes_ = bytes_per_pixel(from);  // a plain copy, see convert()
        return;
    }
    if ((first_ = direct_step(from, to))) return;
    for (Mode middle : middle_modes(from, to)) {
        StepFn in = direct_step(from, middle), out = direct_step(middle, to);
        if (in && out) {
            first_ = in;
            second_ = out;
            middle_pixel_bytes_ = bytes_per_pixel(middle);
            return;
        }
    }
    throw Error(unsupported(from, to));
}

void RowConverter::convert(const std::uint8_t* src, std::uint8_t* dst, int width) {
    if (!first_) {
        std::memcpy(dst, src, static_cast<std::size_t>(width) * middle_pixel_bytes_);
        return;
    }
    if (!second_) {
        first_(src, dst, width, palette_);
        return;
    }
    scratch_.resize(static_cast<std::size_t>(width) * middle_pixel_bytes_);
    first_(src, scratch_.data(), width, palette_);
    second_(scratch_.data(), dst, width, palette_);
}

}  // namespace detail

namespace {

// A grey ramp palette: index i is (i, i, i).
Palette grey_palette() {
    Palette palette;
    palette.colors.resize(256);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        palette.colors[i] = Rgba{v, v, v, 255};
    }
    return palette;
}

// Conversion to "P": grey modes keep their grey values as indices into a grey ramp; colour
// modes get an adaptive palette, keeping transparency where the source has alpha.
Image to_palette(const Image& image) {
    switch (image.mode()) {
        case Mode::One:
        case Mode::L:
        case Mode::I:
        case Mode::F: {
            const Image grey = image.mode() == Mode::L ? image : convert(image, Mode::L);
            Image out = detail::derived_image(image, Mode::P, image.width(), image.height(), false);
            if (!out.empty()) std::memcpy(out.mutable_data(), grey.data(), grey.byte_size());
            out.set_palette(grey_palette());
            return out;
        }
        case Mode::RGB:
        case Mode::RGBA: return quantize(image);
        case Mode::LA: return quantize(convert(image, Mode::RGBA));
        default: return quantize(convert(image, Mode::RGB));
    }
}

}  // namespace

Image convert(const Image& image, Mode target) {
    if (image.mode() == target) return image.copy();
    if (target == Mode::P) return to_palette(image);

    detail::RowConverter converter(image.mode(), target, image.palette());
    Image out = detail::derived_image(image, target, image.width(), image.height(), false);
    if (out.empty()) return out;
    std::uint8_t* dst = out.mutable_data();
    for (int y = 0; y < image.height(); ++y) {
        converter.convert(image.row(y), dst + static_cast<std::size_t>(y) * out.row_bytes(), image.width());
    }
    return out;
}

Image integer_to_grey(const Image& image) {
    if (image.mode() != Mode::I) {
        throw Error("only integer (\"I\") images are brought to 8-bit grey, not mode \"" +
                    std::string(mode_name(image.mode())) + "\"");
    }
    Image grey = detail::derived_image(image, Mode::L, image.width(), image.height(), false);
    if (grey.empty()) return grey;
    bool sixteen_bit = false;
    for (int y = 0; y < image.height() && !sixteen_bit; ++y) {
        const std::uint8_t* row = image.row(y);
        for (int x = 0; x < image.width(); ++x) {
            if (detail::load_i32(row + 4 * x) > 255) {
                sixteen_bit = true;
                break;
            }
        }
    }
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* s = image.row(y);
        std::uint8_t* d = grey.mutable_row(y);
        for (int x = 0; x < image.width(); ++x) {
            const std::int32_t v = std::clamp(detail::load_i32(s + 4 * x), 0, sixteen_bit ? 65535 : 255);
            d[x] = static_cast<std::uint8_t>(sixteen_bit ? (v * 255 + 32767) / 65535 : v);
        }
    }
    return grey;
}

}  // namespace plume
