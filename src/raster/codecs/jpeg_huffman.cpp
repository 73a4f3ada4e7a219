// SPDX-License-Identifier: MIT
#include "raster/codecs/jpeg_huffman.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plume::detail {

namespace {

// The zigzag order: zigzag position k holds the coefficient at natural position order[k].
// Anti-diagonals row + column = s are walked upwards for even s and downwards for odd s.
struct Zigzag {
    std::array<int, 64> order{};
    // For each byte of a natural-order bit mask, its bits moved to their zigzag positions.
    std::array<std::array<std::uint64_t, 256>, 8> to_zigzag{};

    Zigzag() {
        int k = 0;
        for (int s = 0; s < 15; ++s) {
            const int low = std::max(0, s - 7), high = std::min(s, 7);
            for (int i = 0; i <= high - low; ++i) {
                const int row = s % 2 == 0 ? high - i : low + i;
                order[static_cast<std::size_t>(k++)] = row * 8 + (s - row);
            }
        }
        std::array<int, 64> position{};
        for (int z = 0; z < 64; ++z) position[static_cast<std::size_t>(order[static_cast<std::size_t>(z)])] = z;
        for (int byte = 0; byte < 8; ++byte) {
            for (int v = 0; v < 256; ++v) {
                std::uint64_t bits = 0;
                for (int i = 0; i < 8; ++i) {
                    if (v >> i & 1) bits |= std::uint64_t{1} << position[static_cast<std::size_t>(byte * 8 + i)];
                }
                to_zigzag[static_cast<std::size_t>(byte)][static_cast<std::size_t>(v)] = bits;
            }
        }
    }
};

const Zigzag& zigzag() {
    static const Zigzag z;
    return z;
}

// Bit i set where natural-order coefficient i is nonzero.
std::uint64_t nonzero_mask(const std::int16_t* block) {
#if defined(__SSE2__)
    std::uint64_t zero = 0;
    const __m128i none = _mm_setzero_si128();
    for (int pair = 0; pair < 4; ++pair) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + pair * 16));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + pair * 16 + 8));
        const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(a, none), _mm_cmpeq_epi16(b, none));
        zero |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(eq))) << (pair * 16);
    }
    return ~zero;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) {
        if (block[i] != 0) mask |= std::uint64_t{1} << i;
    }
    return mask;
#endif
}

// Bits of a magnitude, at most 15 (larger values are refused by the encoder anyway).
int size_of(int value) {
    const auto magnitude = static_cast<unsigned>(std::abs(value));
    return std::min(15, static_cast<int>(std::bit_width(magnitude)));
}

}  // namespace

void count_ac_symbols(const std::int16_t* block, SymbolCounts& counts) {
    const Zigzag& z = zigzag();
    const std::uint64_t natural = nonzero_mask(block);
    std::uint64_t bits = 0;
    for (int byte = 0; byte < 8; ++byte) {
        bits |= z.to_zigzag[static_cast<std::size_t>(byte)][static_cast<std::size_t>((natural >> (8 * byte)) & 0xFF)];
    }
    bits &= ~std::uint64_t{1};  // the DC coefficient is coded apart
    int last = 0;
    while (bits != 0) {
        const int k = std::countr_zero(bits);
        int run = k - last - 1;
        for (; run > 15; run -= 16) ++counts[0xF0];
        ++counts[static_cast<std::size_t>(run << 4 | size_of(block[z.order[static_cast<std::size_t>(k)]]))];
        last = k;
        bits &= bits - 1;
    }
    if (last < 63) ++counts[0x00];
}

int dc_symbol(int difference) { return size_of(difference); }

HuffmanTable optimal_table(const SymbolCounts& counts) {
    // Huffman's merging over the symbols that occur plus a reserved one (256) of the lowest
    // count, whose code is dropped at the end so that no code is all ones. Ties take the
    // highest symbol first, which puts the reserved code among the longest.
    constexpr int kSymbols = 257;
    std::array<std::uint64_t, kSymbols> freq{};
    std::array<int, kSymbols> length{};
    std::array<int, kSymbols> next{};
    next.fill(-1);
    for (int i = 0; i < 256; ++i) freq[static_cast<std::size_t>(i)] = counts[static_cast<std::size_t>(i)];
    freq[256] = 1;
    for (;;) {
        int a = -1, b = -1;  // the two lowest counts, a the lower
        for (int i = 0; i < kSymbols; ++i) {
            const std::uint64_t f = freq[static_cast<std::size_t>(i)];
            if (f == 0) continue;
            if (a < 0 || f <= freq[static_cast<std::size_t>(a)]) {
                b = a;
                a = i;
            } else if (b < 0 || f <= freq[static_cast<std::size_t>(b)]) {
                b = i;
            }
        }
        if (b < 0) break;
        freq[static_cast<std::size_t>(a)] += freq[static_cast<std::size_t>(b)];
        freq[static_cast<std::size_t>(b)] = 0;
        // Every symbol under either subtree gets one bit longer; b's chain joins a's.
        int i = a;
        for (;; i = next[static_cast<std::size_t>(i)]) {
            ++length[static_cast<std::size_t>(i)];
            if (next[static_cast<std::size_t>(i)] < 0) break;
        }
        next[static_cast<std::size_t>(i)] = b;
        for (i = b; i >= 0; i = next[static_cast<std::size_t>(i)]) ++length[static_cast<std::size_t>(i)];
    }

    // Codes per length, then longer than 16 bits folded in: two codes of the longest length
    // become one a bit shorter, and a shorter code splits into two to make room.
    std::array<int, kSymbols + 1> bits{};
    int longest = 0;
    for (int i = 0; i < kSymbols; ++i) {
        const int n = length[static_cast<std::size_t>(i)];
        if (n > 0) ++bits[static_cast<std::size_t>(n)];
        longest = std::max(longest, n);
    }
    for (int n = longest; n > 16; --n) {
        while (bits[static_cast<std::size_t>(n)] > 0) {
            int j = n - 2;
            while (bits[static_cast<std::size_t>(j)] == 0) --j;
            bits[static_cast<std::size_t>(n)] -= 2;
            bits[static_cast<std::size_t>(n - 1)] += 1;
            bits[static_cast<std::size_t>(j + 1)] += 2;
            bits[static_cast<std::size_t>(j)] -= 1;
        }
    }
    int n = 16;
    while (n > 0 && bits[static_cast<std::size_t>(n)] == 0) --n;
    if (n > 0) --bits[static_cast<std::size_t>(n)];  // the reserved code

    HuffmanTable table;
    for (int i = 1; i <= 16; ++i) table.bits[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits[static_cast<std::size_t>(i)]);
    // Symbols by their first lengths, then by value: the folding kept that order.
    for (int len = 1; len <= longest; ++len) {
        for (int s = 0; s < 256; ++s) {
            if (length[static_cast<std::size_t>(s)] == len) table.symbols.push_back(static_cast<std::uint8_t>(s));
        }
    }
    return table;
}

}  // namespace plume::detail
