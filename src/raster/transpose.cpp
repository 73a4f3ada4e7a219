// The five transposes: quarter turns, half turn and the two mirror flips. Every one is an
// exact move of whole pixels, so the code only needs to know a pixel's size in bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "raster/ops.h"
#include "raster/ops_internal.h"

namespace plume {

namespace {

// A 3-byte pixel moved as one unit ("RGB", "YCbCr", "LAB", "HSV").
struct Pixel3 {
    std::uint8_t bytes[3];
};

// Pixel types by size: a plain integer where one fits, so a move is one load and one store.
template <std::size_t Size> struct PixelOfSize;
template <> struct PixelOfSize<1> { using type = std::uint8_t; };
template <> struct PixelOfSize<2> { using type = std::uint16_t; };
template <> struct PixelOfSize<3> { using type = Pixel3; };
template <> struct PixelOfSize<4> { using type = std::uint32_t; };

// Pixel reads and writes go through memcpy: row buffers are bytes, and the compiler turns
// these into single moves.
template <typename Pixel>
inline Pixel load(const std::uint8_t* p) {
    Pixel v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename Pixel>
inline void store(std::uint8_t* p, Pixel v) {
    std::memcpy(p, &v, sizeof v);
}

// Writes the pixels of src in reverse order into dst (the two never overlap).
template <typename Pixel>
void reverse_row(const std::uint8_t* src, std::uint8_t* dst, int width) {
    constexpr std::size_t size = sizeof(Pixel);
    const std::uint8_t* from = src + static_cast<std::size_t>(width) * size;
    for (int x = 0; x < width; ++x) {
        from -= size;
        store(dst + static_cast<std::size_t>(x) * size, load<Pixel>(from));
    }
}

// Mirror left-right; with reverse_rows also top-bottom, which makes the half turn.
template <typename Pixel>
void mirror(const Image& in, Image& out, bool reverse_rows) {
    const int height = in.height();
    std::uint8_t* dst = out.mutable_data();
    const std::size_t stride = in.row_bytes();
    for (int y = 0; y < height; ++y) {
        const int from = reverse_rows ? height - 1 - y : y;
        reverse_row<Pixel>(in.row(from), dst + static_cast<std::size_t>(y) * stride, in.width());
    }
}

// Tile side, in pixels, for the quarter turns. A tile of the source and its turned copy stay
// in the first-level cache together, so the column-wise reads cost no extra memory traffic.
constexpr int kTile = 64;

// Quarter turn. Each source column becomes a destination row: clockwise, column x becomes
// row x read from the bottom up; counter-clockwise, column x becomes row width-1-x read from
// the top down. The work goes tile by tile to keep both sides in cache.
template <typename Pixel>
void quarter_turn(const Image& in, Image& out, bool clockwise) {
    constexpr std::size_t size = sizeof(Pixel);
    const int width = in.width(), height = in.height();
    const std::uint8_t* src = in.data();
    std::uint8_t* dst = out.mutable_data();
    const std::size_t src_stride = in.row_bytes(), dst_stride = out.row_bytes();

    for (int ty = 0; ty < height; ty += kTile) {
        const int y_end = std::min(ty + kTile, height);
        for (int tx = 0; tx < width; tx += kTile) {
            const int x_end = std::min(tx + kTile, width);
            for (int x = tx; x < x_end; ++x) {
                const std::uint8_t* column = src + static_cast<std::size_t>(x) * size;
                if (clockwise) {
                    // Source (x, y) lands at column height-1-y of row x.
                    std::uint8_t* row = dst + static_cast<std::size_t>(x) * dst_stride;
                    for (int y = ty; y < y_end; ++y) {
                        store(row + static_cast<std::size_t>(height - 1 - y) * size,
                              load<Pixel>(column + static_cast<std::size_t>(y) * src_stride));
                    }
                } else {
                    // Source (x, y) lands at column y of row width-1-x.
                    std::uint8_t* row = dst + static_cast<std::size_t>(width - 1 - x) * dst_stride;
                    for (int y = ty; y < y_end; ++y) {
                        store(row + static_cast<std::size_t>(y) * size,
                              load<Pixel>(column + static_cast<std::size_t>(y) * src_stride));
                    }
                }
            }
        }
    }
}

void flip_top_bottom(const Image& in, Image& out) {
    const std::size_t stride = in.row_bytes();
    std::uint8_t* dst = out.mutable_data();
    for (int y = 0; y < in.height(); ++y) {
        std::memcpy(dst + static_cast<std::size_t>(y) * stride, in.row(in.height() - 1 - y), stride);
    }
}

template <typename Pixel>
void run(const Image& in, Image& out, Transpose op) {
    switch (op) {
        case Transpose::Rotate90Clockwise: quarter_turn<Pixel>(in, out, true); break;
        case Transpose::Rotate90CounterClockwise: quarter_turn<Pixel>(in, out, false); break;
        case Transpose::Rotate180: mirror<Pixel>(in, out, true); break;
        case Transpose::FlipLeftRight: mirror<Pixel>(in, out, false); break;
        case Transpose::FlipTopBottom: flip_top_bottom(in, out); break;
    }
}

}  // namespace

Image transpose(const Image& image, Transpose op) {
    const bool quarter = op == Transpose::Rotate90Clockwise || op == Transpose::Rotate90CounterClockwise;
    const int width = quarter ? image.height() : image.width();
    const int height = quarter ? image.width() : image.height();
    Image out = detail::derived_image(image, image.mode(), width, height, false);
    if (out.empty()) return out;

    switch (image.pixel_bytes()) {
        case 1: run<PixelOfSize<1>::type>(image, out, op); break;
        case 2: run<PixelOfSize<2>::type>(image, out, op); break;
        case 3: run<PixelOfSize<3>::type>(image, out, op); break;
        case 4: run<PixelOfSize<4>::type>(image, out, op); break;
    }
    return out;
}

}  // namespace plume
