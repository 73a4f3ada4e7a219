// SPDX-License-Identifier: MIT
// Lanczos resize (a = 3), separable: one weight table per axis, a vertical and a horizontal
// pass, and only the rows the second pass needs. 8-bit bands run in fixed point (SSE2, or
// AVX2 where the processor has it, or plain C++ elsewhere), "I" and "F" in double. "P" and "1" take the nearest pixel.
// Big resizes are split between the cores by output rows.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "plume/error.h"
#include "plume/ops.h"
#include "plume/parallel.h"
#include "raster/ops/resize_avx2.h"
#include "raster/ops/resize_filter.h"
#include "raster/ops/resize_fixed.h"
#include "raster/ops/resize_float.h"

namespace plume {
namespace {

using namespace resize_detail;

// Output rows one thread should make at least, in source pixels read: below that, starting
// a thread costs more than it saves.
constexpr long long kSourcePixelsPerPart = 1 << 19;

// Splits the output rows of a resize between threads, in whole steps of align rows. Every
// output row is computed alone from its source rows, so the result does not depend on the
// split; the rows of the first pass that two parts both need are made by each.
template <class Rows>
void split_rows(const Image& src, const Image& dst, int align, Rows&& rows) {
    const long long per_row = static_cast<long long>(src.width()) * src.height() / std::max(dst.height(), 1);
    const int min_part = static_cast<int>(std::max<long long>(1, kSourcePixelsPerPart / std::max(per_row, 1LL)));
    detail::parallel_for(dst.height(), min_part, align, rows);
}

// Beyond this reduction factor fixed-point weights (2^14 split over 6 x factor taps) get too
// coarse, so 8-bit images switch to float.
constexpr double kMaxFixedReduction = 32.0;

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

std::uint8_t* output_row(std::uint8_t* base, const Image& image, int y) {
    return base + static_cast<std::size_t>(y) * image.row_bytes();
}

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

    // Output rows one vertical pass makes together: neighbours read mostly the same source rows,
    // so they share the loads.
    static constexpr int kRowsPerStep = 2;

    // One vertical step: output rows y .. y + rows - 1, reading source rows [first, first + count).
    struct Step {
        int y, rows, first, count;
    };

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
    FixedResampler(const Image& src, Image& dst)
        : src_(src), dst_(dst), out_(dst.mutable_data()), h_(fixed_taps(src.width(), dst.width(), kHorizontalGroup)),
          v_(fixed_taps(src.height(), dst.height(), 2)) {
        for (int y = 0; y < dst.height(); y += kRowsPerStep)
            max_step_count_ = std::max(max_step_count_, step_at(y).count);
    }

    void run() {
        const bool vertical = vertical_first_is_cheaper(h_, v_, src_.width() * C, dst_.width() * C, kAlpha);
        split_rows(src_, dst_, kRowsPerStep, [&](int y0, int y1) {
            if (vertical) {
                vertical_first(y0, y1);
            } else {
                horizontal_first(y0, y1);
            }
        });
    }

private:
    Step step_at(int y) const {
        const int rows = std::min(kRowsPerStep, dst_.height() - y);
        int first = v_.first[y], end = first + v_.count[y];
        for (int r = 1; r < rows; ++r) {
            first = std::min(first, v_.first[y + r]);
            end = std::max(end, v_.first[y + r] + v_.count[y + r]);
        }
        return {y, rows, first, end - first};
    }

    // Q6 premultiplied row back to 8-bit pixels.
    void unpremultiply(const std::int16_t* in, int y) const {
        std::uint8_t* out = output_row(out_, dst_, y);
        if constexpr (K == Kernels::Scalar) {
            unpremultiply_pixels(in, dst_.width() * C, C, out);
        } else {
#if PLUME_RESIZE_SSE2
            int done = 0;
#if PLUME_RESIZE_AVX2
            if constexpr (kAvx2) done = unpremultiply_row_avx2<C>(in, dst_.width(), out);
#endif
            unpremultiply_row<C>(in, dst_.width(), out, done);
#endif
        }
    }

    // Source row to Q6 (premultiplied with alpha).
    void load_q6(int sy, std::int16_t* row) const {
        const std::uint8_t* in = src_.row(sy);
        if constexpr (kAlpha && K == Kernels::Scalar) {
            premultiply_pixels<C>(in, src_.width(), row);
        } else if constexpr (kAlpha) {
#if PLUME_RESIZE_SSE2
            int done = 0;
#if PLUME_RESIZE_AVX2
            if constexpr (kAvx2) done = premultiply_row_avx2<C>(in, src_.width(), row);
#endif
            premultiply_row<C>(in + done * C, src_.width() - done, row + done * C);
#endif
        } else {
            widen_row(in, src_.width() * C, row);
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

    // The source rows the step after s (up to output row end) reads that s did not, fetched
    // while s computes its `n` vertical sums per row.
    Prefetcher rows_after(const Step& s, int n, int end) const {
        if (s.y + s.rows >= end) return {};
        const Step next = step_at(s.y + s.rows);
        const int from = s.first + s.count, to = next.first + next.count;
        if (to <= from) return {};
        return Prefetcher(src_.row(from), src_.row(from) + (to - from) * src_.row_bytes(), n / (kAvx2 ? 32 : 16));
    }

    template <class Out>
    void horizontal(const std::int16_t* in, Out* out) const {
        if constexpr (K == Kernels::Scalar) {
            horizontal_pass_scalar<C>(in, h_, dst_.width(), out);
        } else if constexpr (kAvx2Horizontal) {
#if PLUME_RESIZE_AVX2
            horizontal_pass_avx2<C>(in, h_, dst_.width(), out);
#endif
        } else {
#if PLUME_RESIZE_SSE2
            horizontal_pass<C>(in, h_, dst_.width(), out);
#endif
        }
    }

    // Output rows [y0, y1); y0 is a multiple of kRowsPerStep.
    void vertical_first(int y0, int y1) {
        const int width = src_.width() * C;
        std::vector<std::int16_t> mid[kRowsPerStep];
        std::int16_t* mids[kRowsPerStep];
        for (int r = 0; r < kRowsPerStep; ++r) {
            mid[r].assign(width + kRowPad, 0);
            mids[r] = mid[r].data();
        }
        if constexpr (kAlpha) {
            std::vector<std::int16_t> q6_out(dst_.width() * C);
            RowRing<std::int16_t> ring(max_step_count_, width);
            Scratch<std::int16_t> scratch(max_step_count_);
            auto fetch = [&](int sy) { return ring.get(sy, [&](int y, std::int16_t* row) { load_q6(y, row); }); };
            for (int y = y0; y < y1; y += kRowsPerStep) {
                const Step s = step_at(y);
                vertical(s, fetch, mids, width, scratch, rows_after(s, width, y1));
                for (int r = 0; r < s.rows; ++r) {
                    horizontal(mids[r], q6_out.data());
                    unpremultiply(q6_out.data(), y + r);
                }
            }
        } else {
            Scratch<std::uint8_t> scratch(max_step_count_);
            auto fetch = [&](int sy) { return src_.row(sy); };
            for (int y = y0; y < y1; y += kRowsPerStep) {
                const Step s = step_at(y);
                vertical(s, fetch, mids, width, scratch, rows_after(s, width, y1));
                for (int r = 0; r < s.rows; ++r) horizontal(mids[r], output_row(out_, dst_, y + r));
            }
        }
    }

    void horizontal_first(int y0, int y1) {
        const int width = dst_.width() * C;
        std::vector<std::int16_t> wide(src_.width() * C + kRowPad, 0);
        RowRing<std::int16_t> ring(max_step_count_, width);
        Scratch<std::int16_t> scratch(max_step_count_);
        auto fetch = [&](int sy) {
            return ring.get(sy, [&](int y, std::int16_t* row) {
                load_q6(y, wide.data());
                horizontal(wide.data(), row);
            });
        };
        std::vector<std::int16_t> q6_out[kRowsPerStep];
        std::int16_t* q6_outs[kRowsPerStep];
        for (int r = 0; r < kRowsPerStep; ++r) {
            q6_out[r].resize(kAlpha ? width : 0);
            q6_outs[r] = q6_out[r].data();
        }
        for (int y = y0; y < y1; y += kRowsPerStep) {
            const Step s = step_at(y);
            if constexpr (kAlpha) {
                vertical(s, fetch, q6_outs, width, scratch, {});
                for (int r = 0; r < s.rows; ++r) unpremultiply(q6_outs[r], y + r);
            } else {
                std::uint8_t* outs[kRowsPerStep];
                for (int r = 0; r < s.rows; ++r) outs[r] = output_row(out_, dst_, y + r);
                vertical(s, fetch, outs, width, scratch, {});
            }
        }
    }

    const Image& src_;
    const Image& dst_;
    std::uint8_t* out_;
    AxisTaps<std::int16_t> h_, v_;
    int max_step_count_ = 0;  // most source rows one step reads: the size of the row rings
};

// ---- floating point: "I" and "F" (double), 8-bit at extreme reductions (float) ----
template <class T, class Pixel, int C, bool kAlpha>
class FloatResampler {
public:
    FloatResampler(const Image& src, Image& dst)
        : src_(src), dst_(dst), out_(dst.mutable_data()), h_(float_taps<T>(src.width(), dst.width())),
          v_(float_taps<T>(src.height(), dst.height())) {}

    void run() {
        split_rows(src_, dst_, 1, [this](int y0, int y1) { run_rows(y0, y1); });
    }

private:
    void run_rows(int y0, int y1) {
        const int src_width = src_.width() * C, dst_width = dst_.width() * C;
        std::vector<T> finished(dst_width);
        std::vector<const T*> rows(v_.stride);
        auto gather = [&](int y, auto&& fetch) {
            for (int t = 0; t < v_.count[y]; ++t) rows[t] = fetch(v_.first[y] + t);
        };
        auto load = [&](int sy, T* row) { load_row_float<T, Pixel, C, kAlpha>(src_.row(sy), src_.width(), row); };
        auto store = [&](int y) {
            store_row_float<T, Pixel, C, kAlpha>(finished.data(), dst_.width(), output_row(out_, dst_, y));
        };

        if (vertical_first_is_cheaper(h_, v_, src_width, dst_width, true)) {
            RowRing<T> ring(v_.max_count, src_width);
            std::vector<T> mid(src_width);
            auto fetch = [&](int sy) { return ring.get(sy, load); };
            for (int y = y0; y < y1; ++y) {
                gather(y, fetch);
                vertical_pass_float(rows.data(), v_.weights_of(y), v_.count[y], src_width, mid.data());
                horizontal_pass_float<T, C>(mid.data(), h_, dst_.width(), finished.data());
                store(y);
            }
        } else {
            RowRing<T> ring(v_.max_count, dst_width);
            std::vector<T> wide(src_width);
            auto fetch = [&](int sy) {
                return ring.get(sy, [&](int y, T* row) {
                    load(y, wide.data());
                    horizontal_pass_float<T, C>(wide.data(), h_, dst_.width(), row);
                });
            };
            for (int y = y0; y < y1; ++y) {
                gather(y, fetch);
                vertical_pass_float(rows.data(), v_.weights_of(y), v_.count[y], dst_width, finished.data());
                store(y);
            }
        }
    }

    const Image& src_;
    const Image& dst_;
    std::uint8_t* out_;
    AxisTaps<T> h_, v_;
};

template <int C, bool kAlpha>
void resample_8bit(const Image& src, Image& dst) {
    const double reduction =
        std::max(static_cast<double>(src.width()) / dst.width(), static_cast<double>(src.height()) / dst.height());
    if (reduction > kMaxFixedReduction) return FloatResampler<float, std::uint8_t, C, kAlpha>(src, dst).run();
#if PLUME_RESIZE_AVX2
    if (simd_enabled() && avx2_enabled()) return FixedResampler<C, kAlpha, Kernels::Avx2>(src, dst).run();
#endif
#if PLUME_RESIZE_SSE2
    if (simd_enabled()) return FixedResampler<C, kAlpha, Kernels::Sse2>(src, dst).run();
#endif
    FixedResampler<C, kAlpha, Kernels::Scalar>(src, dst).run();
}

// Source index of output i: the pixel under the sample centre (i + 0.5) * src / dst.
std::vector<int> nearest_map(int src_size, int dst_size) {
    std::vector<int> map(static_cast<std::size_t>(dst_size));
    for (int i = 0; i < dst_size; ++i) {
        const long long at = (2LL * i + 1) * src_size / (2LL * dst_size);
        map[i] = static_cast<int>(std::min<long long>(at, src_size - 1));
    }
    return map;
}

// "P" and "1": whole pixels only, so palette indices and 0/255 stay as they are.
void resample_nearest(const Image& src, Image& dst) {
    const std::vector<int> xs = nearest_map(src.width(), dst.width());
    const std::vector<int> ys = nearest_map(src.height(), dst.height());
    const std::size_t bytes = src.pixel_bytes();
    std::uint8_t* out = dst.mutable_data();
    for (int y = 0; y < dst.height(); ++y) {
        std::uint8_t* row = output_row(out, dst, y);
        if (y > 0 && ys[y] == ys[y - 1]) {
            std::memcpy(row, row - dst.row_bytes(), dst.row_bytes());
            continue;
        }
        const std::uint8_t* in = src.row(ys[y]);
        for (int x = 0; x < dst.width(); ++x) std::memcpy(row + x * bytes, in + xs[x] * bytes, bytes);
    }
}

void resample(const Image& src, Image& dst) {
    switch (src.mode()) {
        case Mode::One:
        case Mode::P: return resample_nearest(src, dst);
        case Mode::L: return resample_8bit<1, false>(src, dst);
        case Mode::LA: return resample_8bit<2, true>(src, dst);
        case Mode::RGB:
        case Mode::YCbCr:
        case Mode::LAB:
        case Mode::HSV: return resample_8bit<3, false>(src, dst);
        case Mode::RGBA: return resample_8bit<4, true>(src, dst);
        case Mode::CMYK: return resample_8bit<4, false>(src, dst);
        case Mode::I: return FloatResampler<double, std::int32_t, 1, false>(src, dst).run();
        // Double sums for "F" too: cheap at its rarity, and a flat area stays exactly flat.
        case Mode::F: return FloatResampler<double, float, 1, false>(src, dst).run();
    }
    throw Error("resize: unsupported mode");
}

}  // namespace

Image resize(const Image& image, int width, int height) {
    if (width < 1 || height < 1) {
        throw Error("cannot resize to " + std::to_string(width) + "x" + std::to_string(height) +
                    ": width and height must be at least 1");
    }
    check_dimensions(width, height);
    if (image.empty()) throw Error("cannot resize an empty image");
    if (width == image.width() && height == image.height()) return image.copy();

    Image result = Image::uninitialized(image.mode(), width, height);
    result.info() = image.info();
    if (image.palette()) result.set_palette(*image.palette());
    try {
        resample(image, result);
    } catch (const std::bad_alloc&) {
        throw Error("out of memory while resizing to " + std::to_string(width) + "x" + std::to_string(height));
    }
    return result;
}

}  // namespace plume
