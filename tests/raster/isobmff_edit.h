// SPDX-License-Identifier: MIT
#pragma once
// A small editor for the boxes of HEIF and AVIF files, to make from an encoder's output the
// files other encoders write: properties associated in another order, property values no
// encoder here accepts. Edits keep every box's size, so offsets into the file stay valid.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace isobmff {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t read_u32(const Bytes& b, std::size_t at) {
    if (at + 4 > b.size()) throw std::runtime_error("isobmff: read past the end");
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

inline void write_u32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (at + 4 > b.size()) throw std::runtime_error("isobmff: write past the end");
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A box's body: where it starts in the file and how long it is.
struct Body {
    std::size_t at = 0, size = 0;
};

// The boxes of type `type` among those laid end to end in [at, at + size).
inline std::vector<Body> children(const Bytes& file, Body within, const char* type) {
    std::vector<Body> out;
    std::size_t at = within.at;
    const std::size_t end = within.at + within.size;
    while (at + 8 <= end) {
        std::size_t size = read_u32(file, at), header = 8;
        if (size == 1) {
            size = (std::size_t{read_u32(file, at + 8)} << 32) | read_u32(file, at + 12);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < header || at + size > end) throw std::runtime_error("isobmff: a box runs past its parent");
        if (std::memcmp(file.data() + at + 4, type, 4) == 0) out.push_back({at + header, size - header});
        at += size;
    }
    return out;
}

// The first box found along a path of types from the top ("meta", "iprp", "ipco", "clap").
// meta is a full box: its children start after its version word.
inline std::optional<Body> find(const Bytes& file, std::initializer_list<const char*> path) {
    Body here{0, file.size()};
    for (const char* type : path) {
        const std::vector<Body> found = children(file, here, type);
        if (found.empty()) return std::nullopt;
        here = found.front();
        if (std::string(type) == "meta") here = {here.at + 4, here.size - 4};
    }
    return here;
}

// The types of the properties in ipco, in order (ipma counts them from 1).
inline std::vector<std::string> property_types(const Bytes& file) {
    const std::optional<Body> ipco = find(file, {"meta", "iprp", "ipco"});
    if (!ipco) throw std::runtime_error("isobmff: no ipco box");
    std::vector<std::string> types;
    std::size_t at = ipco->at;
    while (at + 8 <= ipco->at + ipco->size) {
        types.emplace_back(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        at += read_u32(file, at);
    }
    return types;
}

// Moves, in every item's list of associations, those with properties of the given type to
// the end of the list: "ispe" then follows the transforms, as some encoders write it.
inline void move_associations_last(Bytes& file, const std::string& type) {
    const std::vector<std::string> types = property_types(file);
    const std::optional<Body> ipma = find(file, {"meta", "iprp", "ipma"});
    if (!ipma) throw std::runtime_error("isobmff: no ipma box");
    const std::uint32_t head = read_u32(file, ipma->at);
    const bool wide_ids = (head >> 24) >= 1, wide_indices = (head & 1) != 0;
    const std::uint32_t entries = read_u32(file, ipma->at + 4);
    std::size_t at = ipma->at + 8;
    for (std::uint32_t e = 0; e < entries; ++e) {
        at += wide_ids ? 4 : 2;
        const std::size_t count = file.at(at++), width = wide_indices ? 2 : 1;
        std::vector<Bytes> moved, kept;
        for (std::size_t k = 0; k < count; ++k) {
            const Bytes one(file.begin() + static_cast<std::ptrdiff_t>(at + k * width),
                            file.begin() + static_cast<std::ptrdiff_t>(at + (k + 1) * width));
            const std::size_t index = wide_indices ? ((one[0] & 0x7F) << 8 | one[1]) : (one[0] & 0x7F);
            (index >= 1 && index <= types.size() && types[index - 1] == type ? moved : kept).push_back(one);
        }
        for (const Bytes& one : moved) kept.push_back(one);
        for (const Bytes& one : kept) {
            std::memcpy(file.data() + at, one.data(), one.size());
            at += one.size();
        }
    }
}

}  // namespace isobmff
