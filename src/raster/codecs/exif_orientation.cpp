// SPDX-License-Identifier: MIT
#include "raster/codecs/exif_orientation.h"

#include <cstring>

namespace plume {

// Patches the block in place: it takes the byte order from the header, walks the entries of the
// first directory and rewrites one value, so the size and offsets stay as they were.
void mark_exif_upright(Bytes& tiff) {
    if (tiff.size() < 8) return;
    bool big_endian;
    if (std::memcmp(tiff.data(), "II*\0", 4) == 0) {
        big_endian = false;
    } else if (std::memcmp(tiff.data(), "MM\0*", 4) == 0) {
        big_endian = true;
    } else {
        return;
    }
    auto u16 = [&](std::size_t at) {
        return big_endian ? (tiff[at] << 8) | tiff[at + 1] : tiff[at] | (tiff[at + 1] << 8);
    };
    auto u32 = [&](std::size_t at) {
        return big_endian ? (std::size_t{tiff[at]} << 24) | (std::size_t{tiff[at + 1]} << 16) | (std::size_t{tiff[at + 2]} << 8) | tiff[at + 3]
                          : (std::size_t{tiff[at + 3]} << 24) | (std::size_t{tiff[at + 2]} << 16) | (std::size_t{tiff[at + 1]} << 8) | tiff[at];
    };
    const std::size_t ifd = u32(4);
    if (ifd > tiff.size() - 2) return;
    const std::size_t entries = static_cast<std::size_t>(u16(ifd));
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = ifd + 2 + 12 * i;
        // The entry count comes from the block itself, so each 12-byte entry is checked against
        // the end before it is read.
        if (at + 12 > tiff.size()) return;
        if (u16(at) == 0x0112 && u16(at + 2) == 3) {  // Orientation, SHORT
            // A SHORT fills the first two of the four value bytes: 1 is stored as 0, 1 in
            // big-endian order and as 1, 0 in little-endian.
            tiff[at + 8] = big_endian ? 0 : 1;
            tiff[at + 9] = big_endian ? 1 : 0;
            return;
        }
    }
}

}  // namespace plume
