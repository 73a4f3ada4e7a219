// SPDX-License-Identifier: MIT
#pragma once
// The resamplers behind every Lanczos resize (private to resize.cpp and resize_rows.cpp): the
// weight tables and the pass order of one resize, and cursors that make its output rows in
// order from any source of rows. The whole-image resize reads an image and splits the output
// rows between threads, the row-by-row resize reads rows as a decoder hands them over; both
// run the same cursors, so they give the same bytes.
//
// A Source gives the source picture's rows, asked for in increasing order:
//   const std::uint8_t* row(int y)       row y for a pass that uses it at once (valid until the next call)
//   const std::uint8_t* kept_row(int y)  row y, valid while the rows of one vertical step are in use
//                                        (a resampler's kept_rows() rows back)
//   Prefetcher ahead(int from, int to, int steps)   rows [from, to) pulled into the cache meanwhile
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "plume/mode.h"
#include "raster/ops/resize_avx2.h"
#include "raster/ops/resize_filter.h"
#include "raster/ops/resize_fixed.h"
#include "raster/ops/resize_float.h"

namespace plume::resize_detail {

// Beyond this reduction factor fixed-point weights (2^14 split over 6 x factor taps) get too
// coarse, so 8-bit images switch to float.
inline constexpr double kMaxFixedReduction = 32.0;

// Rows made by the first pass (or prepared source rows), kept for the output rows that still
// need them. The window of source rows moves forward, so a row is made once (and a window
// never holds more rows than there are slots).
template <class T>
class RowRing {
public:
    RowRing(int slots, std::size_t row_elements)
        : slots_(slots), stride_(row_elements + kRowPad), data_(slots * stride_, T{}), made_(slots, -1) {}

    template <class Make>
    const T* get(int y, Make&& make) {
        const int slot = y % slots_;
        T* row = data_.data() + slot * stride_;
        if (made_[slot] != y) {
            make(y, row);
            made_[slot] = y;
        }
        return row;
    }

private:
    std::size_t slots_, stride_;
    std::vector<T> data_;
    std::vector<int> made_;
};

// Source rows [first, last] that some output row reads.
template <class W>
int rows_read(const AxisTaps<W>& v) {
    const int last = v.first.back() + v.count.back() - 1;
    return last - v.first.front() + 1;
}

// Whether running the vertical pass first costs less. Work is counted in band samples times
// taps; a horizontal tap costs more than a vertical one (its vectors are shuffled per pixel),
// and the horizontal-first order must first widen every source row.
template <class W>
bool vertical_first_is_cheaper(const AxisTaps<W>& h, const AxisTaps<W>& v, int src_width, int dst_width,
                               bool widen_in_vertical_first) {
    constexpr double kVerticalTap = 1.0, kHorizontalTap = 2.3, kWiden = 0.5;
    const double src_w = src_width, dst_w = dst_width, dst_h = static_cast<double>(v.first.size());
    const double rows = rows_read(v);
    const double widen = kWiden * rows * src_w;
    const double vertical_first = kVerticalTap * dst_h * src_w * v.stride + kHorizontalTap * dst_h * dst_w * h.stride +
                                  (widen_in_vertical_first ? widen : 0.0);
    const double horizontal_first =
        kHorizontalTap * rows * dst_w * h.stride + kVerticalTap * dst_h * dst_w * v.stride + widen;
    return vertical_first <= horizontal_first;
}

// ---- 8-bit bands in fixed point ----
// The kernel set a fixed-point resize runs with; every set gives the same bytes.
enum class Kernels { Scalar, Sse2, Avx2 };

// C bands per pixel; with kAlpha the last band is alpha and colours are resampled premultiplied.
// K picks the kernels: Avx2 uses the wider ones where they exist and SSE2 for the rest.
template <int C, bool kAlpha, Kernels K>
class FixedResampler {
    static constexpr bool kAvx2 = K == Kernels::Avx2;
    static constexpr bool kAvx2Horizontal = kAvx2 && C != 2;
    static constexpr int kHorizontalGroup = K == Kernels::Scalar ? 1
                                            : kAvx2Horizontal    ? horizontal_group_avx2(C)
                                                                 : horizontal_group(C);

    // One vertical step: output rows y .. y + rows - 1, reading source rows [first, first + count).
    struct Step {
        int y, rows, first, count;
    };

public:
    // Output rows one vertical pass makes together: neighbours read mostly the same source rows,
    // so they share the loads. A cursor starts at multiples of it.
    static constexpr int kRowsPerStep = 2;

private:
    // Row pointers and per-output-row weights of a step, laid over the step's source rows.
    template <class In>
    struct Scratch {
        explicit Scratch(int max_count) : rows(max_count + 1) {
            for (auto& w : weights) w.resize(max_count + 1);
        }
        std::vector<const In*> rows;
        std::vector<std::int16_t> weights[kRowsPerStep];
    };

public:
    FixedResampler(int src_width, int src_height, int dst_width, int dst_height)
        : src_width_(src_width), dst_width_(dst_width), dst_height_(dst_height),
          h_(fixed_taps(src_width, dst_width, kHorizontalGroup)), v_(fixed_taps(src_height, dst_height, 2)) {
        for (int y = 0; y < dst_height; y += kRowsPerStep)
            max_step_count_ = std::max(max_step_count_, step_at(y).count);
        vertical_first_ = vertical_first_is_cheaper(h_, v_, src_width * C, dst_width * C, kAlpha);
    }

    // Source rows a cursor holds at once through kept_row (0: it takes each row as it comes).
    int kept_rows() const { return vertical_first_ && !kAlpha ? max_step_count_ : 0; }

    // Makes the output rows in order from a source, one step at a time.
    template <class Source>
    class Cursor {
    public:
        Cursor(const FixedResampler& r, Source& source)
            : r_(r), source_(source), scratch8_(r.max_step_count_), scratch16_(r.max_step_count_) {
            const int width = (r.vertical_first_ ? r.src_width_ : r.dst_width_) * C;
            for (int k = 0; k < kRowsPerStep; ++k) {
                // Vertical first: the vertical pass's rows; horizontal first with alpha: its Q6 outputs.
                mid_[k].assign(r.vertical_first_ || kAlpha ? width + kRowPad : 0, 0);
                mids_[k] = mid_[k].data();
            }
            if (kAlpha && r.vertical_first_) q6_out_.resize(static_cast<std::size_t>(r.dst_width_) * C);
            if (kAlpha || !r.vertical_first_) ring_.emplace(r.max_step_count_, width);
            if (!r.vertical_first_) wide_.assign(static_cast<std::size_t>(r.src_width_) * C + kRowPad, 0);
        }

        // Output rows y .. y + n - 1 (n is returned: kRowsPerStep, fewer at the bottom) into
        // out[0 .. n); y is a multiple of kRowsPerStep, and every row below y is made already.
        // end: where this cursor stops, so the source rows past it are not prefetched.
        int step(int y, std::uint8_t* const* out, int end) {
            const Step s = r_.step_at(y);
            if (r_.vertical_first_) {
                const int width = r_.src_width_ * C;
                const Prefetcher ahead = rows_after(s, width, end);
                if constexpr (kAlpha) {
                    r_.vertical(s, [this](int sy) { return q6_row(sy); }, mids_, width, scratch16_, ahead);
                    for (int k = 0; k < s.rows; ++k) {
                        r_.horizontal(mids_[k], q6_out_.data());
                        r_.unpremultiply(q6_out_.data(), out[k]);
                    }
                } else {
                    r_.vertical(s, [this](int sy) { return source_.kept_row(sy); }, mids_, width, scratch8_, ahead);
                    for (int k = 0; k < s.rows; ++k) r_.horizontal(mids_[k], out[k]);
                }
            } else {
                const int width = r_.dst_width_ * C;
                auto fetch = [this](int sy) {
                    return ring_->get(sy, [this](int row_y, std::int16_t* row) {
                        r_.load_q6(source_.row(row_y), wide_.data());
                        r_.horizontal(wide_.data(), row);
                    });
                };
                if constexpr (kAlpha) {
                    r_.vertical(s, fetch, mids_, width, scratch16_, {});
                    for (int k = 0; k < s.rows; ++k) r_.unpremultiply(mids_[k], out[k]);
                } else {
                    r_.vertical(s, fetch, out, width, scratch16_, {});
                }
            }
            return s.rows;
        }

    private:
        // Source row sy in premultiplied Q6, for the vertical-first pass with alpha.
        const std::int16_t* q6_row(int sy) {
            return ring_->get(sy, [this](int row_y, std::int16_t* row) { r_.load_q6(source_.row(row_y), row); });
        }

        // The source rows the step after s (up to output row end) reads that s did not, fetched
        // while s computes its `n` vertical sums per row.
        Prefetcher rows_after(const Step& s, int n, int end) const {
            if (s.y + s.rows >= end) return {};
            const Step next = r_.step_at(s.y + s.rows);
            const int from = s.first + s.count, to = next.first + next.count;
            if (to <= from) return {};
            return source_.ahead(from, to, n / (kAvx2 ? 32 : 16));
        }

        const FixedResampler& r_;
        Source& source_;
        Scratch<std::uint8_t> scratch8_;
        Scratch<std::int16_t> scratch16_;
        std::vector<std::int16_t> mid_[kRowsPerStep];
        std::int16_t* mids_[kRowsPerStep];
        std::vector<std::int16_t> q6_out_;
        std::optional<RowRing<std::int16_t>> ring_;
        std::vector<std::int16_t> wide_;
    };

private:
    Step step_at(int y) const {
        const int rows = std::min(kRowsPerStep, dst_height_ - y);
        int first = v_.first[y], end = first + v_.count[y];
        for (int r = 1; r < rows; ++r) {
            first = std::min(first, v_.first[y + r]);
            end = std::max(end, v_.first[y + r] + v_.count[y + r]);
        }
        return {y, rows, first, end - first};
    }

    // Q6 premultiplied row back to 8-bit pixels.
    void unpremultiply(const std::int16_t* in, std::uint8_t* out) const {
        if constexpr (K == Kernels::Scalar) {
            unpremultiply_pixels(in, dst_width_ * C, C, out);
        } else {
#if PLUME_RESIZE_SSE2
            int done = 0;
#if PLUME_RESIZE_AVX2
            if constexpr (kAvx2) done = unpremultiply_row_avx2<C>(in, dst_width_, out);
#endif
            unpremultiply_row<C>(in, dst_width_, out, done);
#endif
        }
    }

    // Source row to Q6 (premultiplied with alpha).
    void load_q6(const std::uint8_t* in, std::int16_t* row) const {
        if constexpr (kAlpha && K == Kernels::Scalar) {
            premultiply_pixels<C>(in, src_width_, row);
        } else if constexpr (kAlpha) {
#if PLUME_RESIZE_SSE2
            int done = 0;
#if PLUME_RESIZE_AVX2
            if constexpr (kAvx2) done = premultiply_row_avx2<C>(in, src_width_, row);
#endif
            premultiply_row<C>(in + done * C, src_width_ - done, row + done * C);
#endif
        } else {
            widen_row(in, src_width_ * C, row);
        }
    }

    // Vertical pass of step s over n elements per row: fetch(sy) gives source row sy, and output
    // row s.y + r goes to out[r].
    template <class In, class Out, class Fetch>
    void vertical(const Step& s, Fetch&& fetch, Out* const* out, int n, Scratch<In>& scratch, Prefetcher ahead) const {
        const int count = (s.count + 1) / 2 * 2;
        for (int t = 0; t < s.count; ++t) scratch.rows[t] = fetch(s.first + t);
        if (s.count % 2) scratch.rows[s.count] = scratch.rows[s.count - 1];
        for (int r = 0; r < s.rows; ++r) {
            const int y = s.y + r;
            std::vector<std::int16_t>& w = scratch.weights[r];
            std::fill(w.begin(), w.begin() + count, std::int16_t{0});
            std::copy_n(v_.weights_of(y), v_.count[y], w.begin() + (v_.first[y] - s.first));
        }
        if (s.rows == 2) {
            vertical_kernels<2>(scratch, count, out, n, ahead);
        } else {
            vertical_kernels<1>(scratch, count, out, n, ahead);
        }
    }

    template <int kRows, class In, class Out>
    void vertical_kernels(const Scratch<In>& scratch, int count, Out* const* out, int n,
                          [[maybe_unused]] Prefetcher& ahead) const {
        VerticalTargets<Out, kRows> to;
        for (int r = 0; r < kRows; ++r) {
            to.weights[r] = scratch.weights[r].data();
            to.out[r] = out[r];
        }
        if constexpr (K == Kernels::Scalar) {
            vertical_pass_scalar<kRows>(scratch.rows.data(), count, to, 0, n);
        } else {
#if PLUME_RESIZE_SSE2
            int done = 0;
#if PLUME_RESIZE_AVX2
            if constexpr (kAvx2) done = vertical_pass_avx2<kRows>(scratch.rows.data(), count, to, n, ahead);
#endif
            vertical_pass<kRows>(scratch.rows.data(), count, to, done, n, ahead);
#endif
        }
    }

    template <class Out>
    void horizontal(const std::int16_t* in, Out* out) const {
        if constexpr (K == Kernels::Scalar) {
            horizontal_pass_scalar<C>(in, h_, dst_width_, out);
        } else if constexpr (kAvx2Horizontal) {
#if PLUME_RESIZE_AVX2
            horizontal_pass_avx2<C>(in, h_, dst_width_, out);
#endif
        } else {
#if PLUME_RESIZE_SSE2
            horizontal_pass<C>(in, h_, dst_width_, out);
#endif
        }
    }

    int src_width_, dst_width_, dst_height_;
    AxisTaps<std::int16_t> h_, v_;
    int max_step_count_ = 0;  // most source rows one step reads: the size of the row rings
    bool vertical_first_ = false;
};

// ---- floating point: "I" and "F" (double), 8-bit at extreme reductions (float) ----
template <class T, class Pixel, int C, bool kAlpha>
class FloatResampler {
public:
    static constexpr int kRowsPerStep = 1;

    FloatResampler(int src_width, int src_height, int dst_width, int dst_height)
        : src_width_(src_width), dst_width_(dst_width), h_(float_taps<T>(src_width, dst_width)),
          v_(float_taps<T>(src_height, dst_height)),
          vertical_first_(vertical_first_is_cheaper(h_, v_, src_width * C, dst_width * C, true)) {}

    int kept_rows() const { return 0; }

    template <class Source>
    class Cursor {
    public:
        Cursor(const FloatResampler& r, Source& source)
            : r_(r), source_(source), finished_(static_cast<std::size_t>(r.dst_width_) * C), rows_(r.v_.stride),
              ring_(r.v_.max_count, static_cast<std::size_t>(r.vertical_first_ ? r.src_width_ : r.dst_width_) * C),
              between_(static_cast<std::size_t>(r.src_width_) * C) {}

        int step(int y, std::uint8_t* const* out, int) {
            const int src_width = r_.src_width_ * C, dst_width = r_.dst_width_ * C;
            auto load = [this](int sy, T* row) {
                load_row_float<T, Pixel, C, kAlpha>(source_.row(sy), r_.src_width_, row);
            };
            auto gather = [&](auto&& fetch) {
                for (int t = 0; t < r_.v_.count[y]; ++t) rows_[t] = fetch(r_.v_.first[y] + t);
            };
            if (r_.vertical_first_) {
                gather([&](int sy) { return ring_.get(sy, load); });
                vertical_pass_float(rows_.data(), r_.v_.weights_of(y), r_.v_.count[y], src_width, between_.data());
                horizontal_pass_float<T, C>(between_.data(), r_.h_, r_.dst_width_, finished_.data());
            } else {
                gather([&](int sy) {
                    return ring_.get(sy, [&](int row_y, T* row) {
                        load(row_y, between_.data());
                        horizontal_pass_float<T, C>(between_.data(), r_.h_, r_.dst_width_, row);
                    });
                });
                vertical_pass_float(rows_.data(), r_.v_.weights_of(y), r_.v_.count[y], dst_width, finished_.data());
            }
            store_row_float<T, Pixel, C, kAlpha>(finished_.data(), r_.dst_width_, out[0]);
            return 1;
        }

    private:
        const FloatResampler& r_;
        Source& source_;
        std::vector<T> finished_;
        std::vector<const T*> rows_;
        RowRing<T> ring_;
        std::vector<T> between_;  // vertical first: the vertical pass's row; else the loaded source row
    };

private:
    int src_width_, dst_width_;
    AxisTaps<T> h_, v_;
    bool vertical_first_;
};

// ---- "P" and "1": whole pixels only, so palette indices and 0/255 stay as they are ----
// Source index of output i: the pixel under the sample centre (i + 0.5) * src / dst.
inline std::vector<int> nearest_map(int src_size, int dst_size) {
    std::vector<int> map(static_cast<std::size_t>(dst_size));
    for (int i = 0; i < dst_size; ++i) {
        const long long at = (2LL * i + 1) * src_size / (2LL * dst_size);
        map[i] = static_cast<int>(std::min<long long>(at, src_size - 1));
    }
    return map;
}

template <std::size_t kBytes>
class NearestResampler {
public:
    static constexpr int kRowsPerStep = 1;

    NearestResampler(int src_width, int src_height, int dst_width, int dst_height)
        : xs_(nearest_map(src_width, dst_width)), ys_(nearest_map(src_height, dst_height)) {}

    int kept_rows() const { return 0; }

    template <class Source>
    class Cursor {
    public:
        Cursor(const NearestResampler& r, Source& source) : r_(r), source_(source) {}

        int step(int y, std::uint8_t* const* out, int) {
            std::uint8_t* row = out[0];
            const std::size_t row_bytes = r_.xs_.size() * kBytes;
            if (previous_ && r_.ys_[y] == r_.ys_[y - 1]) {
                if (row != previous_) std::memcpy(row, previous_, row_bytes);
            } else {
                const std::uint8_t* in = source_.row(r_.ys_[y]);
                for (std::size_t x = 0; x < r_.xs_.size(); ++x) std::memcpy(row + x * kBytes, in + r_.xs_[x] * kBytes, kBytes);
            }
            previous_ = row;
            return 1;
        }

    private:
        const NearestResampler& r_;
        Source& source_;
        const std::uint8_t* previous_ = nullptr;  // the row this cursor made last
    };

private:
    std::vector<int> xs_, ys_;
};

// Calls make(std::type_identity<R>{}) with the resampler R that resizes mode from src_width x
// src_height to dst_width x dst_height on this processor, and returns what make returns.
// Unknown modes get make(std::type_identity<void>{}).
template <class Make>
decltype(auto) with_resampler(Mode mode, int src_width, int src_height, int dst_width, int dst_height, Make&& make) {
    const double reduction = std::max(static_cast<double>(src_width) / dst_width,
                                      static_cast<double>(src_height) / dst_height);
    auto eight_bit = [&]<int C, bool kAlpha>() -> decltype(auto) {
        if (reduction > kMaxFixedReduction) return make(std::type_identity<FloatResampler<float, std::uint8_t, C, kAlpha>>{});
#if PLUME_RESIZE_AVX2
        if (simd_enabled() && avx2_enabled()) return make(std::type_identity<FixedResampler<C, kAlpha, Kernels::Avx2>>{});
#endif
#if PLUME_RESIZE_SSE2
        if (simd_enabled()) return make(std::type_identity<FixedResampler<C, kAlpha, Kernels::Sse2>>{});
#endif
        return make(std::type_identity<FixedResampler<C, kAlpha, Kernels::Scalar>>{});
    };
    switch (mode) {
        case Mode::One:
        case Mode::P: return make(std::type_identity<NearestResampler<1>>{});
        case Mode::L: return eight_bit.template operator()<1, false>();
        case Mode::LA: return eight_bit.template operator()<2, true>();
        case Mode::RGB:
        case Mode::YCbCr:
        case Mode::LAB:
        case Mode::HSV: return eight_bit.template operator()<3, false>();
        case Mode::RGBA: return eight_bit.template operator()<4, true>();
        case Mode::CMYK: return eight_bit.template operator()<4, false>();
        case Mode::I: return make(std::type_identity<FloatResampler<double, std::int32_t, 1, false>>{});
        // Double sums for "F" too: cheap at its rarity, and a flat area stays exactly flat.
        case Mode::F: return make(std::type_identity<FloatResampler<double, float, 1, false>>{});
    }
    return make(std::type_identity<void>{});
}

}  // namespace plume::resize_detail
