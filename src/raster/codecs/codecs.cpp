// SPDX-License-Identifier: MIT
// The one table of formats, and the one place that recognises a file by its first bytes.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>

#include "raster/codecs/codec.h"

namespace plume {

namespace {

bool starts_with(std::span<const std::uint8_t> head, const char* magic, std::size_t n, std::size_t at = 0) {
    return head.size() >= at + n && std::memcmp(head.data() + at, magic, n) == 0;
}

bool sniff_png(std::span<const std::uint8_t> h) { return starts_with(h, "\x89PNG\r\n\x1a\n", 8); }
bool sniff_jpeg(std::span<const std::uint8_t> h) { return starts_with(h, "\xff\xd8\xff", 3); }
bool sniff_gif(std::span<const std::uint8_t> h) {
    return starts_with(h, "GIF87a", 6) || starts_with(h, "GIF89a", 6);
}
bool sniff_tiff(std::span<const std::uint8_t> h) {
    return starts_with(h, "II*\0", 4) || starts_with(h, "MM\0*", 4) || starts_with(h, "II+\0", 4) ||
           starts_with(h, "MM\0+", 4);
}
bool sniff_webp(std::span<const std::uint8_t> h) { return starts_with(h, "RIFF", 4) && starts_with(h, "WEBP", 4, 8); }
bool sniff_icns(std::span<const std::uint8_t> h) { return starts_with(h, "icns", 4); }

// ISO base media files (HEIF, AVIF) open with an "ftyp" box: size, "ftyp", the major brand,
// a minor version, then compatible brands up to the box's end (or the bytes seen).
struct Brands {
    bool major = false;       // the major brand is one of those asked for
    bool compatible = false;  // one of them is among the compatible brands
};
Brands ftyp_brands(std::span<const std::uint8_t> h, std::initializer_list<const char*> wanted) {
    Brands found;
    if (h.size() < 16 || !starts_with(h, "ftyp", 4, 4)) return found;
    const std::size_t box = (std::size_t{h[0]} << 24) | (std::size_t{h[1]} << 16) | (std::size_t{h[2]} << 8) | h[3];
    if (box < 16) return found;
    const std::size_t end = std::min(box, h.size());
    for (const char* brand : wanted) {
        if (starts_with(h, brand, 4, 8)) found.major = true;
        for (std::size_t at = 16; at + 4 <= end; at += 4) {
            if (starts_with(h, brand, 4, at)) found.compatible = true;
        }
    }
    return found;
}
const std::initializer_list<const char*> kAvifBrands = {"avif", "avis"};
const std::initializer_list<const char*> kHevcBrands = {"heic", "heix"};
const std::initializer_list<const char*> kHeifBrands = {"heic", "heix", "mif1", "msf1"};
// An AV1 file names the generic mif1 or msf1 among its brands too, so AVIF is tried first and
// gives way only to a file whose major brand is an HEVC one.
bool sniff_avif(std::span<const std::uint8_t> h) {
    const Brands avif = ftyp_brands(h, kAvifBrands);
    return avif.major || (avif.compatible && !ftyp_brands(h, kHevcBrands).major);
}
bool sniff_heif(std::span<const std::uint8_t> h) {
    const Brands heif = ftyp_brands(h, kHeifBrands);
    return heif.major || heif.compatible;
}
// JPEG XL: a bare codestream, or the container's signature box.
bool sniff_jxl(std::span<const std::uint8_t> h) {
    return starts_with(h, "\xff\x0a", 2) || starts_with(h, "\0\0\0\x0cJXL \r\n\x87\n", 12);
}
// Weak signatures: checked last.
bool sniff_bmp(std::span<const std::uint8_t> h) { return starts_with(h, "BM", 2) && h.size() >= 18; }
bool sniff_ico(std::span<const std::uint8_t> h) {
    // Reserved 0, type 1, at least one entry.
    return starts_with(h, "\0\0\1\0", 4) && h.size() >= 6 && (h[4] | h[5]) != 0;
}

}  // namespace

const std::vector<Codec>& codecs() {
    static const std::vector<Codec> table = {
        {"PNG", {".png"}, kTransparency | kCameraData | kFrames, sniff_png, open_png, encode_png, nullptr},
        {"JPEG", {".jpg", ".jpeg"}, kQuality | kCameraData, sniff_jpeg, open_jpeg, encode_jpeg, encode_jpeg_rows},
        {"GIF", {".gif"}, kTransparency | kFrames, sniff_gif, open_gif, encode_gif, nullptr},
        {"TIFF", {".tiff", ".tif"}, kTransparency | kCameraData | kFrames, sniff_tiff, open_tiff, encode_tiff, nullptr},
        {"WEBP", {".webp"}, kTransparency | kQuality | kCameraData | kFrames, sniff_webp, open_webp, encode_webp,
         nullptr},
        {"ICNS", {".icns"}, kTransparency | kFrames, sniff_icns, open_icns, encode_icns, nullptr},
        {"AVIF", {".avif"}, kTransparency | kQuality | kCameraData, sniff_avif, open_avif, encode_avif, encode_avif_rows,
         avif_encoder_present},
        {"HEIF", {".heic", ".heif", ".hif"}, kTransparency | kQuality | kCameraData, sniff_heif, open_heif,
         encode_heif, nullptr, heif_encoder_present},
        {"JXL", {".jxl"}, kTransparency | kQuality | kCameraData | kFrames, sniff_jxl, open_jxl, encode_jxl, nullptr},
        {"BMP", {".bmp"}, kTransparency, sniff_bmp, open_bmp, encode_bmp, nullptr},
        {"ICO", {".ico"}, kTransparency | kFrames, sniff_ico, open_ico, encode_ico, nullptr},
    };
    return table;
}

const Codec* sniff_codec(std::span<const std::uint8_t> head) {
    for (const Codec& c : codecs()) {
        if (c.sniff(head)) return &c;
    }
    return nullptr;
}

namespace {
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}
}  // namespace

const Codec* find_codec(const std::string& name) {
    const std::string wanted = upper(name);
    for (const Codec& c : codecs()) {
        if (wanted == c.name) return &c;
    }
    return nullptr;
}

std::optional<std::string> format_for_extension(const std::string& extension) {
    std::string ext = lower(extension);
    if (!ext.empty() && ext[0] != '.') ext.insert(ext.begin(), '.');
    for (const Codec& c : codecs()) {
        for (const char* e : c.extensions) {
            if (ext == e) return std::string(c.name);
        }
    }
    return std::nullopt;
}

void throw_unsupported_mode(const char* format, Mode mode) {
    throw Error(std::string(format) + " cannot store images of mode \"" + std::string(mode_name(mode)) +
                "\"; convert the image to another mode first");
}

}  // namespace plume
