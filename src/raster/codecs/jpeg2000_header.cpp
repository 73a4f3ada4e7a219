// SPDX-License-Identifier: MIT
// The SIZ marker of JPEG 2000 data, read and held to Plume's limits before openjpeg sees the
// data (see jpeg2000.h). In the core, beside the signatures: the ICNS reader knows an entry's
// size at the open without loading the decoder's module.
#include <algorithm>
#include <cstring>
#include <string>

#include "plume/error.h"
#include "raster/codecs/jpeg2000.h"

namespace plume {

namespace {

constexpr std::size_t kJp2SignatureBox = 12;
constexpr std::size_t kSizFixed = 38;          // Lsiz for no components: the fields up to Csiz
constexpr int kMaxComponents = 16384;          // what Csiz may give
constexpr int kMaxDepth = 38;                  // bits per sample
constexpr std::uint64_t kMaxTiles = 65535;     // tiles are numbered with 16 bits
// Tile records this large are allowed whatever the picture: small pictures in small tiles.
constexpr std::uint64_t kFreeTileRecords = 32 << 20;

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}
std::uint64_t u64(const std::uint8_t* p) { return std::uint64_t{u32(p)} << 32 | u32(p + 4); }

std::string size_text(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

[[noreturn]] void damaged(const char* container, const std::string& why) {
    throw Error(std::string(container) + " holds damaged JPEG 2000 data: " + why);
}

// The payload of a JP2 file's first codestream box ('jp2c'), cut to the data at hand.
std::span<const std::uint8_t> jp2_codestream(std::span<const std::uint8_t> file, const char* container) {
    for (std::size_t pos = kJp2SignatureBox; pos < file.size();) {
        const std::size_t left = file.size() - pos;
        if (left < 8) damaged(container, "it ends inside a box header");
        const std::uint8_t* box = file.data() + pos;
        std::uint64_t length = u32(box);
        std::size_t header = 8;
        if (length == 1) {  // a 64-bit length follows the type
            if (left < 16) damaged(container, "it ends inside a box header");
            length = u64(box + 8);
            header = 16;
        } else if (length == 0) {  // the last box, up to the end
            length = left;
        }
        if (length < header) damaged(container, "a box gives a length of " + std::to_string(length) + " bytes");
        if (std::memcmp(box + 4, "jp2c", 4) == 0) {
            return file.subspan(pos + header, static_cast<std::size_t>(std::min<std::uint64_t>(length, left)) - header);
        }
        if (length > left) damaged(container, "it ends before its codestream");
        pos += static_cast<std::size_t>(length);
    }
    damaged(container, "it holds no codestream");
}

}  // namespace

Jpeg2000Header read_jpeg2000_header(std::span<const std::uint8_t> bytes, const char* container) {
    const std::span<const std::uint8_t> cs = is_jp2_file(bytes) ? jp2_codestream(bytes, container) : bytes;
    // SOC, then the SIZ marker, whose fields are all read: Lsiz, Rsiz, Xsiz, Ysiz, XOsiz,
    // YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz, Csiz, then Ssiz, XRsiz and YRsiz per component.
    if (cs.size() < 2 || cs[0] != 0xFF || cs[1] != 0x4F) damaged(container, "its codestream does not start with SOC");
    if (cs.size() < 4 || cs[2] != 0xFF || cs[3] != 0x51) damaged(container, "its codestream has no SIZ marker after SOC");
    if (cs.size() < 4 + kSizFixed) damaged(container, "it ends inside its SIZ marker");
    const std::uint8_t* siz = cs.data() + 4;
    const std::size_t length = u16(siz);
    const int components = u16(siz + 36);
    if (length != kSizFixed + 3 * static_cast<std::size_t>(components)) {
        damaged(container, "its SIZ marker gives a length of " + std::to_string(length) + " bytes where its components need " +
                               std::to_string(kSizFixed + 3 * static_cast<std::size_t>(components)));
    }
    if (cs.size() < 4 + length) damaged(container, "it ends inside its SIZ marker");

    const std::uint64_t x1 = u32(siz + 4), y1 = u32(siz + 8), x0 = u32(siz + 12), y0 = u32(siz + 16);
    const std::uint64_t tw = u32(siz + 20), th = u32(siz + 24), tx0 = u32(siz + 28), ty0 = u32(siz + 32);
    if (x1 <= x0 || y1 <= y0) damaged(container, "the picture has no pixels");
    if (tw == 0 || th == 0) damaged(container, "its tiles have no pixels");
    if (tx0 > x0 || ty0 > y0) damaged(container, "its tile grid starts after the picture");
    if (tx0 + tw <= x0 || ty0 + th <= y0) damaged(container, "its first tile lies outside the picture");
    if (components == 0) damaged(container, "the picture has no components");
    if (components > kMaxComponents) damaged(container, "it gives " + std::to_string(components) + " components");
    for (int c = 0; c < components; ++c) {
        const std::uint8_t* p = siz + kSizFixed + 3 * static_cast<std::size_t>(c);
        const int depth = (p[0] & 0x7F) + 1;
        if (depth > kMaxDepth) {
            damaged(container, "component " + std::to_string(c) + " has " + std::to_string(depth) + " bits per sample");
        }
        if (p[1] == 0 || p[2] == 0) damaged(container, "component " + std::to_string(c) + " has a sampling step of 0");
    }

    Jpeg2000Header h;
    h.width = static_cast<std::uint32_t>(x1 - x0);
    h.height = static_cast<std::uint32_t>(y1 - y0);
    h.components = components;
    h.tile_width = static_cast<std::uint32_t>(tw);
    h.tile_height = static_cast<std::uint32_t>(th);
    h.tiles_across = static_cast<std::uint32_t>((x1 - tx0 + tw - 1) / tw);
    h.tiles_down = static_cast<std::uint32_t>((y1 - ty0 + th - 1) / th);
    return h;
}

void check_jpeg2000_limits(const Jpeg2000Header& h, const char* container) {
    check_dimensions(h.width, h.height);
    if (h.components > 4) {
        throw Error(std::string(container) + " holds JPEG 2000 data with " + std::to_string(h.components) +
                    " components, which Plume cannot read");
    }
    const std::uint64_t tiles = std::uint64_t{h.tiles_across} * h.tiles_down;
    const std::string grid =
        size_text(h.tiles_across, h.tiles_down) + " tiles of " + size_text(h.tile_width, h.tile_height) + " pixels";
    if (tiles > kMaxTiles) damaged(container, "its tile grid of " + grid + " has more tiles than can be numbered");
    const auto comps = static_cast<std::uint64_t>(h.components);
    const std::uint64_t records = tiles * (kJpeg2000BytesPerTile + comps * kJpeg2000BytesPerTileComponent);
    const std::uint64_t decoding = std::uint64_t{h.width} * h.height * comps * kJpeg2000BytesPerSample;
    if (records > std::max(kFreeTileRecords, decoding)) {
        damaged(container, "its " + grid + " are out of proportion to its " + size_text(h.width, h.height) + " picture");
    }
    const auto budget = static_cast<std::uint64_t>(limits().working_memory);
    if (records > budget) {
        throw Error(std::string(container) + " holds a JPEG 2000 image that needs more than " +
                    std::to_string(budget >> 20) + " MB of working memory for its " + grid);
    }
}

}  // namespace plume
