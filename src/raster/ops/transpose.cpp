// SPDX-License-Identifier: MIT
// The five transposes: quarter turns, half turn and the two mirror flips. Every one is an
// exact move of whole pixels, so the code only needs to know a pixel's size in bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "raster/aside_internal.h"
#include "raster/cpu_features.h"
#include "plume/exif.h"
#include "plume/ops.h"
#include "raster/ops/ops_internal.h"
#include "plume/parallel.h"

namespace plume {

namespace {

// The result's pixels for a part to write. run() has made them the result's own, so asking
// mutable_data() again (which resets the image's derived state) from several parts at once
// would be a race for nothing.
std::uint8_t* result_pixels(Image& out) { return const_cast<std::uint8_t*>(std::as_const(out).data()); }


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

#if defined(__SSE2__)
bool has_ssse3() {
    static const bool present = detail::cpu_has_ssse3();
    return present;
}

// Reverses a three-byte row five pixels at a time with one byte shuffle, from destination
// pixel 1 on; returns the first destination pixel it left to the caller. Destination pixels
// x..x+4 are source pixels width-1-x down to width-5-x. The 16-byte load and store each take
// one byte more than the five pixels: the load stays in the row from x = 1 on, and the store's
// extra byte lands in pixel x+5, written after it.
__attribute__((target("ssse3"))) int reverse_row3_ssse3(const std::uint8_t* src, std::uint8_t* dst, int width) {
    const __m128i flip = _mm_setr_epi8(12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2, -1);
    int x = 1;
    for (; x + 5 < width; x += 5) {
        const __m128i five = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * static_cast<std::size_t>(width - 5 - x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * static_cast<std::size_t>(x)), _mm_shuffle_epi8(five, flip));
    }
    return x;
}

// Reverses whole registers of 16 / Size pixels with one byte shuffle each; returns the first
// destination pixel it left to the caller.
template <std::size_t Size>
__attribute__((target("ssse3"))) int reverse_row_ssse3(const std::uint8_t* src, std::uint8_t* dst, int width) {
    constexpr int per = 16 / Size;
    alignas(16) std::uint8_t order[16];
    for (int i = 0; i < 16; ++i) order[i] = static_cast<std::uint8_t>((per - 1 - i / Size) * Size + i % Size);
    const __m128i flip = _mm_load_si128(reinterpret_cast<const __m128i*>(order));
    int x = 0;
    for (; x + per <= width; x += per) {
        const auto* from = src + static_cast<std::size_t>(width - per - x) * Size;
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<std::size_t>(x) * Size), _mm_shuffle_epi8(pixels, flip));
    }
    return x;
}
#endif

// Writes the pixels of src in reverse order into dst (the two never overlap).
template <typename Pixel>
void reverse_row(const std::uint8_t* src, std::uint8_t* dst, int width) {
    constexpr std::size_t size = sizeof(Pixel);
    int x = 0;
#if defined(__SSE2__)
    if (has_ssse3()) x = reverse_row_ssse3<size>(src, dst, width);
#endif
    const std::uint8_t* from = src + static_cast<std::size_t>(width - x) * size;
    for (; x < width; ++x) {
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
    std::size_t x = 1;
#if defined(__SSE2__)
    if (has_ssse3()) x = static_cast<std::size_t>(reverse_row3_ssse3(src, dst, width));
#endif
    for (; x + 1 < static_cast<std::size_t>(width); ++x) {
        store(dst + 3 * x, load<std::uint32_t>(src + last - 3 * x));
    }
    if (width > 1) std::memcpy(dst + last, src, 3);
}

// Mirror left-right; with reverse_rows also top-bottom, which makes the half turn.
template <typename Pixel>
void mirror(const Image& in, Image& out, bool reverse_rows, int y0, int y1) {
    const int height = in.height();
    std::uint8_t* dst = result_pixels(out);
    const std::size_t stride = in.row_bytes();
    for (int y = y0; y < y1; ++y) {
        const int from = reverse_rows ? height - 1 - y : y;
        reverse_row<Pixel>(in.row(from), dst + static_cast<std::size_t>(y) * stride, in.width());
    }
}

// Tile side, in pixels, for the quarter turns. A tile of the source and its turned copy stay
// in the first-level cache together, so the column-wise reads cost no extra memory traffic.
// 32 measured best or near best for every pixel size.
constexpr int kTile = 32;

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
    if (area.empty()) return;
    constexpr std::size_t size = sizeof(Pixel);
    const int width = in.width(), height = in.height();
    const std::uint8_t* src = in.data();
    std::uint8_t* dst = result_pixels(out);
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

// ---- block kernels: a quarter turn of a whole block of pixels in vector registers ----

// A block kernel turns an area whose sides are multiples of side. Its loads may read up to
// overread pixels past the area's right edge, which must still lie inside the image.
struct BlockKernel {
    void (*turn)(const Image& in, Image& out, Area area, bool clockwise) = nullptr;
    int side = 1;
    int overread = 0;
};

#if defined(__SSE2__)

// Source and destination of a block kernel, with the sizes it needs, read once: the
// image accessors are too slow to call for every block.
struct Planes {
    const std::uint8_t* src;
    std::uint8_t* dst;
    std::ptrdiff_t src_stride, dst_stride;
    int width, height;

    Planes(const Image& in, Image& out)
        : src(in.data()), dst(result_pixels(out)), src_stride(static_cast<std::ptrdiff_t>(in.row_bytes())),
          dst_stride(static_cast<std::ptrdiff_t>(out.row_bytes())), width(in.width()), height(in.height()) {}

    const std::uint8_t* source(int x, int y, std::ptrdiff_t pixel) const { return src + y * src_stride + x * pixel; }

    // Where a block's turned rows go. Of the block at columns x.., rows y.. (side pixels
    // square), clockwise, column x+j becomes destination row x+j, filled from source row
    // y+side-1 back to y, starting at destination column height-side-y; counter-clockwise, it
    // becomes destination row width-1-x-j, filled from row y on, at column y. So clockwise
    // kernels take the source rows in reverse order. Returns the destination of column x;
    // *step is the distance to that of column x+1.
    std::uint8_t* destination(int x, int y, int side, std::ptrdiff_t pixel, bool clockwise, std::ptrdiff_t* step) const {
        if (clockwise) {
            *step = dst_stride;
            return dst + x * dst_stride + (height - side - y) * pixel;
        }
        *step = -dst_stride;
        return dst + (width - 1 - x) * dst_stride + y * pixel;
    }
};

// One-byte pixels in 8x8 blocks: three rounds of interleaving transpose 8 rows of 8 bytes.
void turn_blocks1(const Image& in, Image& out, Area area, bool clockwise) {
    const Planes planes(in, out);
    for (int y = area.y0; y < area.y1; y += 8) {
        for (int x = area.x0; x < area.x1; x += 8) {
            __m128i r[8];
            for (int i = 0; i < 8; ++i) {
                const auto* p = reinterpret_cast<const __m128i*>(planes.source(x, clockwise ? y + 7 - i : y + i, 1));
                r[i] = _mm_loadl_epi64(p);
            }
            const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]), t1 = _mm_unpacklo_epi8(r[2], r[3]);
            const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]), t3 = _mm_unpacklo_epi8(r[6], r[7]);
            const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
            const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
            // Each register holds two finished destination rows of 8 bytes.
            const __m128i pairs[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                                      _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
            std::ptrdiff_t step;
            std::uint8_t* to = planes.destination(x, y, 8, 1, clockwise, &step);
            for (int j = 0; j < 4; ++j) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 2 * j * step), pairs[j]);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(to + (2 * j + 1) * step), _mm_unpackhi_epi64(pairs[j], pairs[j]));
            }
        }
    }
}

// Two-byte pixels in 8x8 blocks: 8 rows of 16 bytes, three rounds of interleaving.
void turn_blocks2(const Image& in, Image& out, Area area, bool clockwise) {
    const Planes planes(in, out);
    for (int y = area.y0; y < area.y1; y += 8) {
        for (int x = area.x0; x < area.x1; x += 8) {
            __m128i r[8];
            for (int i = 0; i < 8; ++i) {
                const auto* p = reinterpret_cast<const __m128i*>(planes.source(x, clockwise ? y + 7 - i : y + i, 2));
                r[i] = _mm_loadu_si128(p);
            }
            // t[2i], t[2i+1]: rows 2i and 2i+1 interleaved, columns 0-3 and 4-7.
            __m128i t[8];
            for (int i = 0; i < 4; ++i) {
                t[2 * i] = _mm_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
                t[2 * i + 1] = _mm_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
            }
            // u[4h + c]: rows 4h..4h+3 of columns 2c and 2c+1.
            __m128i u[8];
            for (int h = 0; h < 2; ++h) {
                u[4 * h] = _mm_unpacklo_epi32(t[4 * h], t[4 * h + 2]);
                u[4 * h + 1] = _mm_unpackhi_epi32(t[4 * h], t[4 * h + 2]);
                u[4 * h + 2] = _mm_unpacklo_epi32(t[4 * h + 1], t[4 * h + 3]);
                u[4 * h + 3] = _mm_unpackhi_epi32(t[4 * h + 1], t[4 * h + 3]);
            }
            std::ptrdiff_t step;
            std::uint8_t* to = planes.destination(x, y, 8, 2, clockwise, &step);
            for (int c = 0; c < 4; ++c) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * c * step), _mm_unpacklo_epi64(u[c], u[4 + c]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (2 * c + 1) * step), _mm_unpackhi_epi64(u[c], u[4 + c]));
            }
        }
    }
}

// Four-byte pixels in 4x4 blocks: 4 rows of 16 bytes, two rounds of interleaving.
void turn_blocks4(const Image& in, Image& out, Area area, bool clockwise) {
    const Planes planes(in, out);
    for (int y = area.y0; y < area.y1; y += 4) {
        for (int x = area.x0; x < area.x1; x += 4) {
            __m128i r[4];
            for (int i = 0; i < 4; ++i) {
                const auto* p = reinterpret_cast<const __m128i*>(planes.source(x, clockwise ? y + 3 - i : y + i, 4));
                r[i] = _mm_loadu_si128(p);
            }
            const __m128i lo0 = _mm_unpacklo_epi32(r[0], r[1]), lo1 = _mm_unpacklo_epi32(r[2], r[3]);
            const __m128i hi0 = _mm_unpackhi_epi32(r[0], r[1]), hi1 = _mm_unpackhi_epi32(r[2], r[3]);
            std::ptrdiff_t step;
            std::uint8_t* to = planes.destination(x, y, 4, 4, clockwise, &step);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi64(lo0, lo1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + step), _mm_unpackhi_epi64(lo0, lo1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * step), _mm_unpacklo_epi64(hi0, hi1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * step), _mm_unpackhi_epi64(hi0, hi1));
        }
    }
}

inline void store12(std::uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    const auto tail = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
    std::memcpy(p + 8, &tail, 4);
}

// Three-byte pixels in 4x4 blocks: each source row's 12 bytes are widened to four 32-bit
// lanes, the lanes are transposed, and the rows narrowed back. The loads are 16 bytes wide,
// reading 4 bytes (2 pixels, rounded up) past the block.
//
// The stores are 16 bytes wide too (a third faster than 8 + 4, measured): each spills 4
// bytes into the destination pixels of the next block up the column, clockwise, or down it,
// counter-clockwise. Blocks are therefore visited in that order, and quarter_turn visits the
// tiles so that the block after an area's last is still to come; only where a spill would
// leave the destination row does a block store exactly 12 bytes.
__attribute__((target("ssse3"))) void turn_blocks3(const Image& in, Image& out, Area area, bool clockwise) {
    const __m128i widen = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const Planes planes(in, out);
    for (int i = 0; i < area.y1 - area.y0; i += 4) {
        const int y = clockwise ? area.y1 - 4 - i : area.y0 + i;
        // Clockwise, the spill goes to destination columns height-y and height-y+1.
        const bool wide = clockwise ? y >= 2 : y + 6 <= planes.height;
        for (int x = area.x0; x < area.x1; x += 4) {
            __m128i r[4];
            for (int k = 0; k < 4; ++k) {
                const auto* p = reinterpret_cast<const __m128i*>(planes.source(x, clockwise ? y + 3 - k : y + k, 3));
                r[k] = _mm_shuffle_epi8(_mm_loadu_si128(p), widen);
            }
            const __m128i lo0 = _mm_unpacklo_epi32(r[0], r[1]), lo1 = _mm_unpacklo_epi32(r[2], r[3]);
            const __m128i hi0 = _mm_unpackhi_epi32(r[0], r[1]), hi1 = _mm_unpackhi_epi32(r[2], r[3]);
            const __m128i rows[4] = {_mm_shuffle_epi8(_mm_unpacklo_epi64(lo0, lo1), narrow),
                                     _mm_shuffle_epi8(_mm_unpackhi_epi64(lo0, lo1), narrow),
                                     _mm_shuffle_epi8(_mm_unpacklo_epi64(hi0, hi1), narrow),
                                     _mm_shuffle_epi8(_mm_unpackhi_epi64(hi0, hi1), narrow)};
            std::ptrdiff_t step;
            std::uint8_t* to = planes.destination(x, y, 4, 3, clockwise, &step);
            for (int j = 0; j < 4; ++j) {
                if (wide) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + j * step), rows[j]);
                } else {
                    store12(to + j * step, rows[j]);
                }
            }
        }
    }
}

#endif  // __SSE2__

// The block kernel for a pixel size on this processor, if any.
template <typename Pixel>
BlockKernel block_kernel() {
#if defined(__SSE2__)
    if constexpr (sizeof(Pixel) == 1) return {turn_blocks1, 8, 0};
    if constexpr (sizeof(Pixel) == 2) return {turn_blocks2, 8, 0};
    if constexpr (sizeof(Pixel) == 3) {
        if (has_ssse3()) return {turn_blocks3, 4, 2};
    }
    if constexpr (sizeof(Pixel) == 4) return {turn_blocks4, 4, 0};
#endif
    return {};
}

// Quarter turn of one tile: whole blocks through the block kernel, the partial blocks at
// the tile's edges pixel by pixel.
template <typename Pixel>
void turn_tile(const Image& in, Image& out, Area tile, bool clockwise, const BlockKernel& kernel) {
    if (kernel.turn) {
        const int side = kernel.side;
        Area blocks{tile.x0, tile.x0 + (tile.x1 - tile.x0) / side * side, tile.y0,
                    tile.y0 + (tile.y1 - tile.y0) / side * side};
        while (blocks.x1 > blocks.x0 && blocks.x1 + kernel.overread > in.width()) blocks.x1 -= side;
        if (!blocks.empty()) {
            kernel.turn(in, out, blocks, clockwise);
            turn_pixels<Pixel>(in, out, {blocks.x1, tile.x1, tile.y0, blocks.y1}, clockwise);
            turn_pixels<Pixel>(in, out, {tile.x0, tile.x1, blocks.y1, tile.y1}, clockwise);
            return;
        }
    }
    turn_pixels<Pixel>(in, out, tile, clockwise);
}

// Quarter turn of source columns [x0, x1) (destination rows x0..x1-1, or the mirror of
// them), tile by tile to keep both sides in cache. Clockwise turns take the rows of tiles
// from the bottom up, for the wide stores of turn_blocks3; those stores spill only along a
// destination row, so column ranges can be turned side by side.
template <typename Pixel>
void quarter_turn(const Image& in, Image& out, bool clockwise, int x0, int x1) {
    const BlockKernel kernel = block_kernel<Pixel>();
    const int tile_rows = (in.height() + kTile - 1) / kTile;
    for (int i = 0; i < tile_rows; ++i) {
        const int ty = (clockwise ? tile_rows - 1 - i : i) * kTile;
        const int y_end = std::min(ty + kTile, in.height());
        for (int tx = x0; tx < x1; tx += kTile) {
            turn_tile<Pixel>(in, out, {tx, std::min(tx + kTile, x1), ty, y_end}, clockwise, kernel);
        }
    }
}

void flip_top_bottom(const Image& in, Image& out, int y0, int y1) {
    const std::size_t stride = in.row_bytes();
    std::uint8_t* dst = result_pixels(out);
    for (int y = y0; y < y1; ++y) {
        std::memcpy(dst + static_cast<std::size_t>(y) * stride, in.row(in.height() - 1 - y), stride);
    }
}

// Pixels one thread should move at least: below that, starting a thread costs more than it saves.
constexpr long long kPixelsPerPart = 1 << 18;

int min_part(int line_pixels) {
    return static_cast<int>(std::max<long long>(1, kPixelsPerPart / std::max(line_pixels, 1)));
}

// Each part writes destination rows of its own, so the first touch of the fresh result,
// which the kernel pays for page by page, is split between the threads as well.
template <typename Pixel>
void run(const Image& in, Image& out, Transpose op) {
    const bool clockwise = op == Transpose::Rotate90Clockwise;
    out.mutable_data();  // made the result's own here: the parts then only read the image (result_pixels)
    if (clockwise || op == Transpose::Rotate90CounterClockwise) {
        detail::parallel_for(in.width(), min_part(in.height()), kTile,
                             [&](int x0, int x1) { quarter_turn<Pixel>(in, out, clockwise, x0, x1); });
        return;
    }
    detail::parallel_for(in.height(), min_part(in.width()), 1, [&](int y0, int y1) {
        switch (op) {
            case Transpose::Rotate180: mirror<Pixel>(in, out, true, y0, y1); break;
            case Transpose::FlipLeftRight: mirror<Pixel>(in, out, false, y0, y1); break;
            case Transpose::FlipTopBottom: flip_top_bottom(in, out, y0, y1); break;
            default: break;
        }
    });
}

}  // namespace

Image transpose(const Image& image, Transpose op) {
    const bool quarter = op == Transpose::Rotate90Clockwise || op == Transpose::Rotate90CounterClockwise;
    const int width = quarter ? image.height() : image.width();
    const int height = quarter ? image.width() : image.height();
    Image out = detail::derived_image(image, image.mode(), width, height, false);
    if (out.empty()) return out;
    detail::transpose_into(image, out, op);
    detail::note_turn(out, image, op);
    return out;
}

void detail::transpose_into(const Image& image, Image& out, Transpose op) {
    switch (image.pixel_bytes()) {
        case 1: run<PixelOfSize<1>::type>(image, out, op); break;
        case 2: run<PixelOfSize<2>::type>(image, out, op); break;
        case 3: run<PixelOfSize<3>::type>(image, out, op); break;
        case 4: run<PixelOfSize<4>::type>(image, out, op); break;
    }
}

Image upright(const Image& image) {
    const int orientation = orientation_of(image.info());
    if (orientation == 1) return image;
    // The turns that bring each stored orientation upright (5 and 7 are a quarter turn and a
    // mirror: the two diagonal flips).
    using T = Transpose;
    Image out;
    switch (orientation) {
        case 2: out = transpose(image, T::FlipLeftRight); break;
        case 3: out = transpose(image, T::Rotate180); break;
        case 4: out = transpose(image, T::FlipTopBottom); break;
        case 5: out = transpose(transpose(image, T::Rotate90Clockwise), T::FlipLeftRight); break;
        case 6: out = transpose(image, T::Rotate90Clockwise); break;
        case 7: out = transpose(transpose(image, T::Rotate90CounterClockwise), T::FlipLeftRight); break;
        case 8: out = transpose(image, T::Rotate90CounterClockwise); break;
    }
    out.info()[key::orientation] = std::int64_t{1};
    out.set_format(image.format());
    return out;
}

}  // namespace plume
