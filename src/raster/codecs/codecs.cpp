// SPDX-License-Identifier: MIT
// The one table of formats, and the one place that recognises a file by its first bytes.
#include <algorithm>
#include <cctype>
#include <cstring>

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
// Weak signatures: checked last.
bool sniff_bmp(std::span<const std::uint8_t> h) { return starts_with(h, "BM", 2) && h.size() >= 18; }
bool sniff_ico(std::span<const std::uint8_t> h) {
    // Reserved 0, type 1, at least one entry.
    return starts_with(h, "\0\0\1\0", 4) && h.size() >= 6 && (h[4] | h[5]) != 0;
}

}  // namespace

const std::vector<Codec>& codecs() {
    static const std::vector<Codec> table = {
        {"PNG", {".png"}, sniff_png, open_png, encode_png},
        {"JPEG", {".jpg", ".jpeg"}, sniff_jpeg, open_jpeg, encode_jpeg},
        {"GIF", {".gif"}, sniff_gif, open_gif, encode_gif},
        {"TIFF", {".tiff", ".tif"}, sniff_tiff, open_tiff, encode_tiff},
        {"WEBP", {".webp"}, sniff_webp, open_webp, encode_webp},
        {"ICNS", {".icns"}, sniff_icns, open_icns, encode_icns},
        {"BMP", {".bmp"}, sniff_bmp, open_bmp, encode_bmp},
        {"ICO", {".ico"}, sniff_ico, open_ico, encode_ico},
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
