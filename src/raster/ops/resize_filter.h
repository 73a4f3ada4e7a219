// SPDX-License-Identifier: MIT
#pragma once
// Lanczos weight tables for one axis of a resize (private to resize.cpp).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace plume::resize_detail {

inline constexpr double kLanczosRadius = 3.0;

inline double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

inline double lanczos(double x) { return std::abs(x) < kLanczosRadius ? sinc(x) * sinc(x / kLanczosRadius) : 0.0; }

// The taps of every output position along one axis. Output i reads source pixels
// first[i] .. first[i] + count[i] - 1 with weights weights_of(i)[0 .. count[i] - 1].
// Each output's weights are padded with zeros up to a multiple of `group`, and the stride is
// the largest padded count, so vector kernels may read whole groups.
template <typename W>
struct AxisTaps {
    int stride = 0;
    int max_count = 0;
    std::vector<int> first;
    std::vector<int> count;
    std::vector<W> weights;

    const W* weights_of(int i) const { return weights.data() + static_cast<std::size_t>(i) * stride; }
    int padded_count(int i, int group) const { return (count[i] + group - 1) / group * group; }
};

// Normalised Lanczos weights of output position `out` (sample centre (out + 0.5) * scale - 0.5,
// support widened by the scale when reducing, edge pixels repeated). Returns the first source
// index and fills `w` with one weight per source pixel from there on.
inline int lanczos_weights(int src_size, int dst_size, int out, std::vector<double>& w) {
    const double scale = static_cast<double>(src_size) / dst_size;
    const double stretch = std::max(scale, 1.0);
    const double support = kLanczosRadius * stretch;
    const double centre = (out + 0.5) * scale - 0.5;
    const long long lo = static_cast<long long>(std::floor(centre - support)) + 1;
    const long long hi = static_cast<long long>(std::ceil(centre + support)) - 1;
    // Taps beyond an edge fold onto the edge pixel, which is what clamping the index does.
    const int first = static_cast<int>(std::clamp<long long>(lo, 0, src_size - 1));
    const int last = static_cast<int>(std::clamp<long long>(hi, 0, src_size - 1));
    w.assign(static_cast<std::size_t>(last - first + 1), 0.0);
    for (long long i = lo; i <= hi; ++i) {
        const long long at = std::clamp<long long>(i, first, last);
        w[static_cast<std::size_t>(at - first)] += lanczos((static_cast<double>(i) - centre) / stretch);
    }
    double sum = 0.0;
    for (double v : w) sum += v;
    for (double& v : w) v /= sum;
    return first;
}

// Drops taps at either end whose weight is negligible (sin(k * pi) is not exactly 0 in
// floating point, so an unscaled axis would otherwise read five pixels for one).
inline int trim_negligible(std::vector<double>& w, int first) {
    constexpr double kNegligible = 1e-9;
    std::size_t begin = 0, end = w.size();
    while (end - begin > 1 && std::abs(w[begin]) < kNegligible) ++begin;
    while (end - begin > 1 && std::abs(w[end - 1]) < kNegligible) --end;
    w.erase(w.begin() + static_cast<std::ptrdiff_t>(end), w.end());
    w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(begin));
    return first + static_cast<int>(begin);
}

// Builds the table of one axis. `convert` turns one output's normalised double weights into
// the table's type in place (a span of `count` entries).
template <typename W, typename Convert>
AxisTaps<W> build_taps(int src_size, int dst_size, int group, Convert convert) {
    AxisTaps<W> taps;
    taps.first.resize(static_cast<std::size_t>(dst_size));
    taps.count.resize(static_cast<std::size_t>(dst_size));
    std::vector<double> w;
    // Two sweeps (the weights are cheap to recompute) so no second copy of the table is held.
    for (int i = 0; i < dst_size; ++i) {
        taps.first[i] = trim_negligible(w, lanczos_weights(src_size, dst_size, i, w));
        taps.count[i] = static_cast<int>(w.size());
        taps.max_count = std::max(taps.max_count, taps.count[i]);
    }
    taps.stride = (taps.max_count + group - 1) / group * group;
    taps.weights.assign(static_cast<std::size_t>(dst_size) * taps.stride, W{});
    for (int i = 0; i < dst_size; ++i) {
        trim_negligible(w, lanczos_weights(src_size, dst_size, i, w));
        convert(w, taps.weights.data() + static_cast<std::size_t>(i) * taps.stride);
    }
    return taps;
}

// Fixed-point weights: one is 2^kWeightBits. Each output's weights are rounded and the rounding
// residue goes to its largest weight, so every output sums to exactly 2^kWeightBits and a flat
// area stays exactly flat.
inline constexpr int kWeightBits = 14;

inline AxisTaps<std::int16_t> fixed_taps(int src_size, int dst_size, int group) {
    return build_taps<std::int16_t>(src_size, dst_size, group, [](const std::vector<double>& w, std::int16_t* out) {
        constexpr long one = 1L << kWeightBits;
        long sum = 0;
        std::size_t largest = 0;
        for (std::size_t i = 0; i < w.size(); ++i) {
            const long q = std::lround(w[i] * one);
            out[i] = static_cast<std::int16_t>(q);
            sum += q;
            if (w[i] > w[largest]) largest = i;
        }
        out[largest] = static_cast<std::int16_t>(out[largest] + (one - sum));
    });
}

template <typename T>
AxisTaps<T> float_taps(int src_size, int dst_size) {
    return build_taps<T>(src_size, dst_size, 1, [](const std::vector<double>& w, T* out) {
        std::transform(w.begin(), w.end(), out, [](double v) { return static_cast<T>(v); });
    });
}

}  // namespace plume::resize_detail
