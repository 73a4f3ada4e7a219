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
#include <type_traits>
#include <vector>

#include "plume/error.h"
#include "plume/ops.h"
#include "plume/parallel.h"
#include "raster/ops/resize_resample.h"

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

// The whole picture in memory as a resampler's source.
class ImageSource {
public:
    explicit ImageSource(const Image& image) : image_(image) {}
    const std::uint8_t* row(int y) const { return image_.row(y); }
    const std::uint8_t* kept_row(int y) const { return image_.row(y); }
    Prefetcher ahead(int from, int to, int steps) const {
        return Prefetcher(image_.row(from), image_.row(from) + (to - from) * image_.row_bytes(), steps);
    }

private:
    const Image& image_;
};

void resample(const Image& src, Image& dst) {
    with_resampler(src.mode(), src.width(), src.height(), dst.width(), dst.height(), [&]<class R>(std::type_identity<R>) {
        if constexpr (std::is_void_v<R>) {
            throw Error("resize: unsupported mode");
        } else {
            const R resampler(src.width(), src.height(), dst.width(), dst.height());
            std::uint8_t* const base = dst.mutable_data();  // once: writable access is not for many threads
            split_rows(src, dst, R::kRowsPerStep, [&](int y0, int y1) {
                ImageSource source(src);
                typename R::template Cursor<ImageSource> cursor(resampler, source);
                std::uint8_t* out[R::kRowsPerStep] = {};
                for (int y = y0; y < y1;) {
                    for (int r = 0; r < R::kRowsPerStep && y + r < dst.height(); ++r) out[r] = base + (y + r) * dst.row_bytes();
                    y += cursor.step(y, out, y1);
                }
            });
        }
    });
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
