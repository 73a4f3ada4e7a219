// SPDX-License-Identifier: MIT
#pragma once
// Internal: Huffman tables fitted to blocks of quantised DCT coefficients, for a lossless
// JPEG transform that codes its result with the tables an optimising encoder would make,
// without libjpeg's own statistics pass (a second, slow walk over every block).
#include <array>
#include <cstdint>
#include <vector>

namespace plume::detail {

// How often each symbol of one Huffman table occurs.
using SymbolCounts = std::array<std::uint32_t, 256>;

// Counts the AC symbols a sequential JPEG codes for one block of 64 coefficients in natural
// (row by row) order: (zero run << 4) | size for each nonzero value in zigzag order, 0xF0 for
// each run of 16 zeros before one, 0x00 (end of block) after the last nonzero but one at the
// very end.
void count_ac_symbols(const std::int16_t* block, SymbolCounts& counts);

// The DC symbol of a difference between successive DC values: its size in bits.
int dc_symbol(int difference);

// A table as a JPEG file stores it: bits[n] codes of n bits (1..16; bits[0] unused), then the
// symbols in order of code length.
struct HuffmanTable {
    std::array<std::uint8_t, 17> bits{};
    std::vector<std::uint8_t> symbols;
};

// The optimal table for these counts with codes of at most 16 bits, none of them all ones
// (the length-limited construction of the JPEG standard's Annex K.2). Every symbol with a
// count gets a code.
HuffmanTable optimal_table(const SymbolCounts& counts);

}  // namespace plume::detail
