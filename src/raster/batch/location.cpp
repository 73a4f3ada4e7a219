// SPDX-License-Identifier: MIT
#include "raster/batch/location.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace plume::batch {

namespace {

constexpr std::uint16_t kGpsPointer = 0x8825;

// Reads the numbers of a TIFF structure in its byte order, every offset checked.
struct Tiff {
    Bytes& d;
    bool big = false;

    bool fits(std::size_t at, std::size_t n) const { return at <= d.size() && d.size() - at >= n; }
    std::uint32_t u16(std::size_t at) const {
        return big ? (std::uint32_t{d[at]} << 8) | d[at + 1] : d[at] | (std::uint32_t{d[at + 1]} << 8);
    }
    std::uint32_t u32(std::size_t at) const {
        return big ? (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) | d[at + 3]
                   : (std::uint32_t{d[at + 3]} << 24) | (std::uint32_t{d[at + 2]} << 16) | (std::uint32_t{d[at + 1]} << 8) | d[at];
    }
    void put16(std::size_t at, std::uint32_t v) {
        d[at + (big ? 1 : 0)] = static_cast<std::uint8_t>(v);
        d[at + (big ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
    }
    void clear(std::size_t at, std::size_t n) {
        if (at >= d.size()) return;
        std::fill_n(d.begin() + static_cast<std::ptrdiff_t>(at), std::min(n, d.size() - at), std::uint8_t{0});
    }
};

std::size_t type_size(std::uint32_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

// Takes the GPS directory out of an EXIF block; false when the block cannot be read.
bool remove_gps(Bytes& block) {
    Tiff t{block};
    if (block.size() < 8) return false;
    if (std::memcmp(block.data(), "MM\0*", 4) == 0) t.big = true;
    else if (std::memcmp(block.data(), "II*\0", 4) != 0) return false;
    const std::size_t ifd0 = t.u32(4);
    if (ifd0 < 8 || !t.fits(ifd0, 2)) return false;
    const std::size_t count = t.u16(ifd0);
    if (!t.fits(ifd0 + 2, 12 * count)) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = ifd0 + 2 + 12 * i;
        if (t.u16(at) != kGpsPointer) continue;
        // The GPS directory's values, then the directory itself, are cleared.
        const std::size_t gps = t.u32(at + 8);
        if (gps >= 8 && t.fits(gps, 2)) {
            const std::size_t n = t.u16(gps);
            for (std::size_t k = 0; k < n && t.fits(gps + 2 + 12 * k, 12); ++k) {
                const std::size_t entry = gps + 2 + 12 * k;
                const std::size_t bytes = type_size(t.u16(entry + 2)) * std::size_t{t.u32(entry + 4)};
                if (bytes > 4) t.clear(t.u32(entry + 8), bytes);
            }
            t.clear(gps, 2 + 12 * n + 4);
        }
        // The entries after the pointer, and the next-directory offset when the block holds
        // it, move up by one entry; the bytes left free at the end are cleared.
        const std::size_t end = std::min(block.size(), ifd0 + 2 + 12 * count + 4);
        std::memmove(block.data() + at, block.data() + at + 12, end - at - 12);
        t.clear(end - 12, 12);
        t.put16(ifd0, static_cast<std::uint32_t>(count - 1));
        return true;
    }
    return true;  // no GPS directory
}

// Removes every exif:GPS property of an XMP packet, written as an attribute
// (exif:GPSLatitude="...") or as an element (<exif:GPSLatitude>...</exif:GPSLatitude>).
void remove_gps(std::string& xmp) {
    static const std::string name = "exif:GPS";
    for (std::size_t at = xmp.find(name); at != std::string::npos; at = xmp.find(name, at)) {
        const std::size_t name_end = xmp.find_first_of(" \t\r\n=/>", at);
        if (name_end == std::string::npos) return;
        if (at > 0 && xmp[at - 1] == '<') {
            const std::size_t open_end = xmp.find('>', at);
            if (open_end == std::string::npos) return;
            std::size_t end = open_end + 1;
            if (xmp[open_end - 1] != '/') {
                const std::string closing = "</" + xmp.substr(at, name_end - at) + ">";
                const std::size_t close = xmp.find(closing, open_end);
                if (close == std::string::npos) return;
                end = close + closing.size();
            }
            xmp.erase(at - 1, end - (at - 1));
            at -= 1;
        } else if (xmp.compare(name_end, 2, "=\"") == 0 || xmp.compare(name_end, 2, "='") == 0) {
            const std::size_t close = xmp.find(xmp[name_end + 1], name_end + 2);
            if (close == std::string::npos) return;
            std::size_t from = at;
            while (from > 0 && std::strchr(" \t\r\n", xmp[from - 1]) != nullptr) --from;
            xmp.erase(from, close + 1 - from);
            at = from;
        } else {
            at = name_end;
        }
    }
}

}  // namespace

void remove_location(Metadata& info) {
    if (auto it = info.find(key::exif); it != info.end()) {
        auto* block = std::get_if<Bytes>(&it->second);
        if (block == nullptr || !remove_gps(*block)) info.erase(it);
    }
    if (auto it = info.find(key::xmp); it != info.end()) {
        if (auto* packet = std::get_if<std::string>(&it->second)) remove_gps(*packet);
    }
}

}  // namespace plume::batch
