// The five transposes: quarter turns, half turn and the two mirror flips. Every one is an
// exact move of whole pixels, so the code only needs to know a pixel's size in bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

// Three-byte pixels move byte by byte: the compiler handles that better than a 3-byte memcpy.
template <>
inline Pixel3 load<Pixel3>(const std::uint8_t* p) {
    return Pixel3{{p[0], p[1], p[2]}};
}
template <>
inline void store<Pixel3>(std::uint8_t* p, Pixel3 v) {
    p[0] = v.bytes[0];
    p[1] = v.bytes[1];
    p[2] = v.bytes[2];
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

// Three-byte pixels move as four-byte words: each store also writes the first byte of the
// next destination pixel, which the next store then overwrites. The two ends, where a word
// would reach past the row, move exactly three bytes.
template <>
void reverse_row<Pixel3>(const std::uint8_t* src, std::uint8_t* dst, int width) {
    if (width == 0) return;
    const std::size_t last = static_cast<std::size_t>(width - 1) * 3;
    std::memcpy(dst, src + last, 3);
    for (std::size_t x = 1; x + 1 < static_cast<std::size_t>(width); ++x) {
        store(dst + 3 * x, load<std::uint32_t>(src + last - 3 * x));
    }
    if (width > 1) std::memcpy(dst + last, src, 3);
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
// The three-byte block kernel does best on small tiles (measured), the pixel loops on larger.
template <typename Pixel>
constexpr int kTile = std::is_same_v<Pixel, Pixel3> ? 16 : 64;

// A rectangle of source pixels: columns [x0, x1), rows [y0, y1).
struct Area {
    int x0, x1, y0, y1;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Quarter turn of one area, pixel by pixel. Each source column becomes a destination row:
// clockwise, column x becomes row x read from the bottom up; counter-clockwise, column x
// becomes row width-1-x read from the top down.
template <typename Pixel>
void turn_pixels(const Image& in, Image& out, Area area, bool clockwise) {
    constexpr std::size_t size = sizeof(Pixel);
    const int width = in.width(), height = in.height();
    const std::uint8_t* src = in.data();
    std::uint8_t* dst = out.mutable_data();
    const std::size_t src_stride = in.row_bytes(), dst_stride = out.row_bytes();
    for (int x = area.x0; x < area.x1; ++x) {
        const std::uint8_t* column = src + static_cast<std::size_t>(x) * size;
        if (clockwise) {
            // Source (x, y) lands at column height-1-y of row x.
            std::uint8_t* row = dst + static_cast<std::size_t>(x) * dst_stride;
            for (int y = area.y0; y < area.y1; ++y) {
                store(row + static_cast<std::size_t>(height - 1 - y) * size,
                      load<Pixel>(column + static_cast<std::size_t>(y) * src_stride));
            }
        } else {
            // Source (x, y) lands at column y of row width-1-x.
            std::uint8_t* row = dst + static_cast<std::size_t>(width - 1 - x) * dst_stride;
            for (int y = area.y0; y < area.y1; ++y) {
                store(row + static_cast<std::size_t>(y) * size,
                      load<Pixel>(column + static_cast<std::size_t>(y) * src_stride));
            }
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define PLUME_TURN3_SSSE3 1

bool has_ssse3() {
    static const bool present = __builtin_cpu_supports("ssse3");
    return present;
}

inline void store12(std::uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    const std::uint32_t tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
    std::memcpy(p + 8, &tail, 4);
}

// Quarter turn of three-byte pixels in 4x4 blocks: each source row's 12 bytes are widened to
// four 32-bit lanes, the 4x4 lanes are transposed, and the rows are narrowed back. The area's
// sides must be multiples of 4, and each row must have 4 readable bytes past the area (the
// loads are 16 bytes wide).
__attribute__((target("ssse3"))) void turn_blocks3(const Image& in, Image& out, Area area, bool clockwise) {
    const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const int width = in.width(), height = in.height();
    const std::size_t src_stride = in.row_bytes(), dst_stride = out.row_bytes();
    std::uint8_t* dst = out.mutable_data();
    for (int y = area.y0; y < area.y1; y += 4) {
        const std::uint8_t* rows = in.row(y);
        for (int x = area.x0; x < area.x1; x += 4) {
            __m128i r[4];
            for (int i = 0; i < 4; ++i) {
                const auto* p = reinterpret_cast<const __m128i*>(rows + i * src_stride + static_cast<std::size_t>(x) * 3);
                r[i] = _mm_shuffle_epi8(_mm_loadu_si128(p), widen);
            }
            if (clockwise) {
                // Destination row x+j holds source rows y+3 .. y in that order.
                const __m128i lo0 = _mm_unpacklo_epi32(r[3], r[2]), lo1 = _mm_unpacklo_epi32(r[1], r[0]);
                const __m128i hi0 = _mm_unpackhi_epi32(r[3], r[2]), hi1 = _mm_unpackhi_epi32(r[1], r[0]);
                std::uint8_t* o = dst + static_cast<std::size_t>(x) * dst_stride + static_cast<std::size_t>(height - 4 - y) * 3;
                store12(o, _mm_shuffle_epi8(_mm_unpacklo_epi64(lo0, lo1), narrow));
                store12(o + dst_stride, _mm_shuffle_epi8(_mm_unpackhi_epi64(lo0, lo1), narrow));
                store12(o + 2 * dst_stride, _mm_shuffle_epi8(_mm_unpacklo_epi64(hi0, hi1), narrow));
                store12(o + 3 * dst_stride, _mm_shuffle_epi8(_mm_unpackhi_epi64(hi0, hi1), narrow));
            } else {
                // Destination row width-1-(x+j) holds source rows y .. y+3 in that order.
                const __m128i lo0 = _mm_unpacklo_epi32(r[0], r[1]), lo1 = _mm_unpacklo_epi32(r[2], r[3]);
                const __m128i hi0 = _mm_unpackhi_epi32(r[0], r[1]), hi1 = _mm_unpackhi_epi32(r[2], r[3]);
                std::uint8_t* o = dst + static_cast<std::size_t>(width - 1 - x) * dst_stride + static_cast<std::size_t>(y) * 3;
                store12(o, _mm_shuffle_epi8(_mm_unpacklo_epi64(lo0, lo1), narrow));
                store12(o - dst_stride, _mm_shuffle_epi8(_mm_unpackhi_epi64(lo0, lo1), narrow));
                store12(o - 2 * dst_stride, _mm_shuffle_epi8(_mm_unpacklo_epi64(hi0, hi1), narrow));
                store12(o - 3 * dst_stride, _mm_shuffle_epi8(_mm_unpackhi_epi64(hi0, hi1), narrow));
            }
        }
    }
}
#endif

// Quarter turn of one tile. Three-byte pixels take the block kernel where the processor has
// it; what the blocks leave over (a partial block at the tile's edges) goes pixel by pixel.
template <typename Pixel>
void turn_tile(const Image& in, Image& out, Area tile, bool clockwise) {
#ifdef PLUME_TURN3_SSSE3
    if constexpr (std::is_same_v<Pixel, Pixel3>) {
        if (has_ssse3()) {
            Area blocks{tile.x0, tile.x0 + (tile.x1 - tile.x0) / 4 * 4, tile.y0, tile.y0 + (tile.y1 - tile.y0) / 4 * 4};
            // The 16-byte loads read 4 bytes past the block: keep them inside the image.
            while (blocks.x1 > blocks.x0 && blocks.x1 + 2 > in.width()) blocks.x1 -= 4;
            if (!blocks.empty()) {
                turn_blocks3(in, out, blocks, clockwise);
                turn_pixels<Pixel>(in, out, {blocks.x1, tile.x1, tile.y0, blocks.y1}, clockwise);
                turn_pixels<Pixel>(in, out, {tile.x0, tile.x1, blocks.y1, tile.y1}, clockwise);
                return;
            }
        }
    }
#endif
    turn_pixels<Pixel>(in, out, tile, clockwise);
}

// Quarter turn, tile by tile to keep both sides in cache.
template <typename Pixel>
void quarter_turn(const Image& in, Image& out, bool clockwise) {
    constexpr int tile = kTile<Pixel>;
    for (int ty = 0; ty < in.height(); ty += tile) {
        const int y_end = std::min(ty + tile, in.height());
        for (int tx = 0; tx < in.width(); tx += tile) {
            turn_tile<Pixel>(in, out, {tx, std::min(tx + tile, in.width()), ty, y_end}, clockwise);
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
