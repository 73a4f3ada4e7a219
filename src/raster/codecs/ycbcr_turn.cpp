// SPDX-License-Identifier: MIT
#include "raster/codecs/ycbcr_turn.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "plume/parallel.h"

namespace plume {

namespace {

// Samples one thread should average at least.
constexpr int kSamplesPerPart = 1 << 16;

// Each colour sample becomes the mean of itself and the next across (across), the next down
// (down) or the four, the lone last column or row standing for itself. The sums are rounded
// as the RGB path's subsampling in libjpeg rounds them (a half alternately down and up from
// column to column), so both paths give the same picture.
Image resampled(const Image& plane, bool across, bool down) {
    const int width = plane.width(), height = plane.height();
    Image out = Image::uninitialized(Mode::L, width, height);
    const std::uint8_t* src = plane.data();
    std::uint8_t* dst = out.mutable_data();
    const auto stride = static_cast<std::size_t>(width);
    detail::parallel_for(height, std::max(1, kSamplesPerPart / width), 1, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* row = src + static_cast<std::size_t>(y) * stride;
            const std::uint8_t* next = down && y + 1 < height ? row + stride : row;
            std::uint8_t* to = dst + static_cast<std::size_t>(y) * stride;
            for (int x = 0; x < width; ++x) {
                const int right = across && x + 1 < width ? x + 1 : x;
                const int sum = row[x] + row[right] + next[x] + next[right];
                to[x] = static_cast<std::uint8_t>((sum + 1 + (x & 1)) >> 2);
            }
        }
    });
    return out;
}

}  // namespace

void turn_ycbcr420(std::array<Image, 3>& planes, std::span<const Transpose> ops) {
    // Whether the picture's columns (across) and rows (down) now run the other way from the
    // stored picture's, whichever of its sides each now is.
    bool across_reversed = false, down_reversed = false;
    for (const Transpose op : ops) {
        switch (op) {
            case Transpose::Rotate90CounterClockwise:  // (x, y) to (y, width - 1 - x)
                std::swap(across_reversed, down_reversed);
                down_reversed = !down_reversed;
                break;
            case Transpose::Rotate90Clockwise:  // (x, y) to (height - 1 - y, x)
                std::swap(across_reversed, down_reversed);
                across_reversed = !across_reversed;
                break;
            case Transpose::Rotate180:
                across_reversed = !across_reversed;
                down_reversed = !down_reversed;
                break;
            case Transpose::FlipLeftRight: across_reversed = !across_reversed; break;
            case Transpose::FlipTopBottom: down_reversed = !down_reversed; break;
        }
        // Plane by plane, so that the plane replaced is freed before the next is turned.
        for (Image& plane : planes) plane = transpose(plane, op);
    }
    // A side of even length pairs its samples the same way from either end; an odd one does
    // not, its lone column (or row) having come first.
    const bool across = across_reversed && planes[0].width() % 2 != 0;
    const bool down = down_reversed && planes[0].height() % 2 != 0;
    if (!across && !down) return;
    for (std::size_t c = 1; c < 3; ++c) planes[c] = resampled(planes[c], across, down);
}

}  // namespace plume
