// SPDX-License-Identifier: MIT
// ICNS codec: a big-endian 'icns' header followed by typed entries (type, length, payload).
//
// Reading: every picture entry is a frame, in file order, entries of nested families (the
// 'drop', 'odrp', 'open', 'over', 'tile', 'slct', 'sbtp' and 'sbpp' states and the dark
// variant) in place of their family. Pictures:
//   - PNG payloads (ic07-ic14, icp4-icp6, icsB, sb24, SB24 or any other type that holds one);
//   - JPEG 2000 payloads, in the JP2 format or as a bare codestream, in any type;
//   - 'ARGB' run-length payloads of ic04, ic05, icsb, icp4 and icp5;
//   - run-length 24-bit colour (is32, il32, ih32, it32; also icp4 and icp5 holding neither
//     of the above) joined with the 8-bit mask of its size (s8mk, l8mk, h8mk, t8mk);
//   - the old 1-bit types with their 1-bit masks (ICN#, icm#, ics#, ich#) and ICON without
//     one, and the 4 and 8-bit types (icm4, icm8, ics4, ics8, icl4, icl8, ich4, ich8) in the
//     fixed system palettes, each joined with the 1-bit mask of its size.
// Masks, the table of contents and metadata ('TOC ', 'icnV', 'name', 'info') and unknown
// types are no frames. Frames are "RGBA", except "RGB" for colour that has no mask. Sizes come
// from the type, the PNG header or the JPEG 2000 header, so they are known before decoding; a
// PNG or JPEG 2000 picture in a type that names another size is a damaged entry. Metadata
// (a PNG picture's) comes from the headers without decoding.
// A plain open presents the first frame that decodes whole, so that damaged entries before it
// do not make the whole file unreadable. The open itself reads headers only (an entry may be a
// 16384x16384 picture, and reading a file's facts must stay cheap): it stands on the first
// entry whose header is sound, and the first decode, unless a seek came before it, passes over
// entries whose pixels fail to the next sound one (a failed entry then fails when sought).
//
// Damage: an entry whose length runs past its container fails the open. A picture entry whose
// header cannot be read fails when it is sought; pixel data that ends early or overruns its
// picture fails when it is decoded. An entry whose header fails is never the one presented
// first, unless no header reads at all: then the open fails with the first entry's error.
// A JPEG 2000 entry's SIZ marker is read at the open by Plume itself, held to the type's size
// and Plume's limits; openjpeg reads the rest of its header when the frame is first sought.
//
// Writing: "RGB" or "RGBA" images, as PNG entries in the standard slots up to the image's
// longer side (icp4 16, ic11 32 = 16@2x, icp5 32, ic12 64 = 32@2x, icp6 64, ic07 128,
// ic13 256 = 128@2x, ic08 256, ic14 512 = 256@2x, ic09 512, ic10 1024 = 512@2x), smallest
// first, after a table of contents; the 16 slot is always written, enlarged if need be. Each
// picture is resized with Lanczos (see icon_squares in codec_ico.cpp); a non-square image is
// fitted into the square, proportions kept, centred on transparency.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "raster/codecs/codec.h"
#include "raster/codecs/jpeg2000.h"
#include "raster/codecs/icon_pictures.h"
#include "plume/ops.h"

namespace plume {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kEntryHeader = 8;
constexpr int kMaxNesting = 4;  // families inside families: far more than any real file has

constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3]));
}

std::uint32_t get_u32_be(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

void put_u32_be(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<std::uint8_t>(x >> shift));
}

// 'ic07', or 0xFDD92FA8 for a type that is not printable.
std::string type_name(std::uint32_t type) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(type >> shift);
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(type));
            return hex;
        }
        s += c;
    }
    return "'" + s + "'";
}

[[noreturn]] void ends_early() { throw Error("ICNS data ends early"); }

// ---- what each type holds

enum class Kind {
    Png,       // PNG stream
    Jpeg2000,  // JP2 file or codestream
    Argb,      // 'ARGB' then run-length alpha, red, green, blue
    Rgb24,     // run-length red, green, blue (or 4 bytes per pixel uncompressed)
    Mono,      // 1 bit per pixel, 1 = black
    Indexed4,  // system palette of 16 colours
    Indexed8,  // system palette of 256 colours
    Broken,    // a picture type whose payload Plume cannot read
};

enum class Holds {
    PngOrJpeg2000,  // only PNG or JPEG 2000
    ArgbToo,        // also 'ARGB' data
    ArgbOrRgb24,    // also 'ARGB' data, else run-length 24-bit colour
    Rgb24,
    Mono,
    Indexed4,
    Indexed8,
};

struct TypeInfo {
    std::uint32_t type;
    int width, height;
    Holds holds;
    std::uint32_t mask;  // the mask type joined with it (0: none; the 1-bit types carry their own)
};

constexpr TypeInfo kTypes[] = {
    {fourcc("ICON"), 32, 32, Holds::Mono, 0},
    {fourcc("ICN#"), 32, 32, Holds::Mono, fourcc("ICN#")},
    {fourcc("icm#"), 16, 12, Holds::Mono, fourcc("icm#")},
    {fourcc("ics#"), 16, 16, Holds::Mono, fourcc("ics#")},
    {fourcc("ich#"), 48, 48, Holds::Mono, fourcc("ich#")},
    {fourcc("icm4"), 16, 12, Holds::Indexed4, fourcc("icm#")},
    {fourcc("icm8"), 16, 12, Holds::Indexed8, fourcc("icm#")},
    {fourcc("ics4"), 16, 16, Holds::Indexed4, fourcc("ics#")},
    {fourcc("ics8"), 16, 16, Holds::Indexed8, fourcc("ics#")},
    {fourcc("icl4"), 32, 32, Holds::Indexed4, fourcc("ICN#")},
    {fourcc("icl8"), 32, 32, Holds::Indexed8, fourcc("ICN#")},
    {fourcc("ich4"), 48, 48, Holds::Indexed4, fourcc("ich#")},
    {fourcc("ich8"), 48, 48, Holds::Indexed8, fourcc("ich#")},
    {fourcc("is32"), 16, 16, Holds::Rgb24, fourcc("s8mk")},
    {fourcc("il32"), 32, 32, Holds::Rgb24, fourcc("l8mk")},
    {fourcc("ih32"), 48, 48, Holds::Rgb24, fourcc("h8mk")},
    {fourcc("it32"), 128, 128, Holds::Rgb24, fourcc("t8mk")},
    {fourcc("ic04"), 16, 16, Holds::ArgbToo, 0},
    {fourcc("ic05"), 32, 32, Holds::ArgbToo, 0},
    {fourcc("icsb"), 18, 18, Holds::ArgbToo, 0},
    {fourcc("icp4"), 16, 16, Holds::ArgbOrRgb24, 0},
    {fourcc("icp5"), 32, 32, Holds::ArgbOrRgb24, 0},
    {fourcc("icp6"), 64, 64, Holds::PngOrJpeg2000, 0},
    {fourcc("ic07"), 128, 128, Holds::PngOrJpeg2000, 0},
    {fourcc("ic08"), 256, 256, Holds::PngOrJpeg2000, 0},
    {fourcc("ic09"), 512, 512, Holds::PngOrJpeg2000, 0},
    {fourcc("ic10"), 1024, 1024, Holds::PngOrJpeg2000, 0},
    {fourcc("ic11"), 32, 32, Holds::PngOrJpeg2000, 0},
    {fourcc("ic12"), 64, 64, Holds::PngOrJpeg2000, 0},
    {fourcc("ic13"), 256, 256, Holds::PngOrJpeg2000, 0},
    {fourcc("ic14"), 512, 512, Holds::PngOrJpeg2000, 0},
    {fourcc("icsB"), 36, 36, Holds::PngOrJpeg2000, 0},
    {fourcc("sb24"), 24, 24, Holds::PngOrJpeg2000, 0},
    {fourcc("SB24"), 48, 48, Holds::PngOrJpeg2000, 0},
};

// 8-bit masks of the 24-bit types: width x height bytes, no compression.
constexpr std::uint32_t kAlphaMasks[] = {fourcc("s8mk"), fourcc("l8mk"), fourcc("h8mk"), fourcc("t8mk")};

// Types whose payload is a list of entries (a nested family); the dark variant holds a whole
// 'icns' file.
constexpr std::uint32_t kFamilies[] = {fourcc("drop"), fourcc("odrp"), fourcc("open"), fourcc("over"), fourcc("tile"),
                                       fourcc("slct"), fourcc("sbtp"), fourcc("sbpp"), 0xFDD92FA8u};

const TypeInfo* find_type(std::uint32_t type) {
    for (const TypeInfo& t : kTypes) {
        if (t.type == type) return &t;
    }
    return nullptr;
}

bool is_alpha_mask(std::uint32_t type) { return std::ranges::find(kAlphaMasks, type) != std::end(kAlphaMasks); }
bool is_family(std::uint32_t type) { return std::ranges::find(kFamilies, type) != std::end(kFamilies); }

// ---- the fixed system palettes of the 4 and 8-bit types

constexpr Rgba kPalette4[16] = {
    {0xFF, 0xFF, 0xFF, 255}, {0xFC, 0xF3, 0x05, 255}, {0xFF, 0x64, 0x02, 255}, {0xDD, 0x08, 0x06, 255},
    {0xF2, 0x08, 0x84, 255}, {0x46, 0x00, 0xA5, 255}, {0x00, 0x00, 0xD4, 255}, {0x02, 0xAB, 0xEA, 255},
    {0x1F, 0xB7, 0x14, 255}, {0x00, 0x64, 0x11, 255}, {0x56, 0x2C, 0x05, 255}, {0x90, 0x71, 0x3A, 255},
    {0xC0, 0xC0, 0xC0, 255}, {0x80, 0x80, 0x80, 255}, {0x40, 0x40, 0x40, 255}, {0x00, 0x00, 0x00, 255},
};

// 215 colours of a 6x6x6 cube from white down (black left out), ramps of ten shades of red,
// green, blue and grey that the cube lacks, then black.
const std::array<Rgba, 256>& palette8() {
    static const std::array<Rgba, 256> table = [] {
        std::array<Rgba, 256> t{};
        for (int i = 0; i < 215; ++i) {
            t[i] = Rgba{static_cast<std::uint8_t>((5 - i / 36) * 0x33), static_cast<std::uint8_t>((5 - i / 6 % 6) * 0x33),
                        static_cast<std::uint8_t>((5 - i % 6) * 0x33), 255};
        }
        constexpr std::uint8_t ramp[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
        for (int k = 0; k < 10; ++k) {
            const std::uint8_t v = ramp[k];
            t[215 + k] = Rgba{v, 0, 0, 255};
            t[225 + k] = Rgba{0, v, 0, 255};
            t[235 + k] = Rgba{0, 0, v, 255};
            t[245 + k] = Rgba{v, v, v, 255};
        }
        t[255] = Rgba{0, 0, 0, 255};
        return t;
    }();
    return table;
}

// ---- run-length data: a byte n below 128 copies the next n + 1 bytes; n from 128 repeats
// the next byte n - 125 times. The runs fill `out` exactly; bytes after the last are ignored.
void unpack_runs(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, const std::string& entry) {
    std::size_t pos = 0, filled = 0;
    while (filled < out.size()) {
        if (pos >= in.size()) throw Error("ICNS data ends early (entry " + entry + ")");
        const unsigned n = in[pos++];
        const std::size_t count = n < 0x80 ? n + 1 : n - 125;
        if (count > out.size() - filled) {
            throw Error("ICNS entry " + entry + " is damaged: its run-length data overruns the picture");
        }
        if (n < 0x80) {
            if (count > in.size() - pos) throw Error("ICNS data ends early (entry " + entry + ")");
            std::memcpy(out.data() + filled, in.data() + pos, count);
            pos += count;
        } else {
            if (pos >= in.size()) throw Error("ICNS data ends early (entry " + entry + ")");
            std::memset(out.data() + filled, in[pos++], count);
        }
        filled += count;
    }
}

// ---- frames

struct Frame {
    std::uint32_t type = 0;
    std::span<const std::uint8_t> payload;
    Kind kind = Kind::Broken;
    int width = 0, height = 0;
    Mode mode = Mode::RGBA;
    std::optional<std::span<const std::uint8_t>> mask;  // the joined mask entry's payload
    std::string error;                                  // why the header cannot be read
    bool checked = true;                                // false: the header is still to be read
};

class IcnsDecoder : public FrameListDecoder {
public:
    explicit IcnsDecoder(FileData data) : data_(std::move(data)) {
        const FileBytes& file = *data_;
        if (file.size() < kEntryHeader) ends_early();
        if (std::memcmp(file.data(), "icns", 4) != 0) throw Error("ICNS header is damaged: the signature is missing");
        const std::uint32_t length = get_u32_be(file.data() + 4);
        if (length < kEntryHeader) throw Error("ICNS header is damaged: it gives a length of " + std::to_string(length) + " bytes");
        if (length > file.size()) ends_early();
        walk(std::span(file).subspan(kEntryHeader, length - kEntryHeader), 0);
        if (frames_.empty()) throw Error("ICNS file holds no picture Plume can read");
        present_first_sound();
    }

    FrameInfo frame_info() const override {
        const Frame& f = frames_[current()];
        return {f.width, f.height, f.mode};
    }

    // A PNG picture's metadata from its chunks before the pixels; the other kinds carry none.
    std::optional<Metadata> header_metadata() override {
        const Frame& f = frames_[current()];
        if (f.kind != Kind::Png) return Metadata{};
        try {
            return open_png(std::make_shared<const std::vector<std::uint8_t>>(f.payload.begin(), f.payload.end()))
                ->header_metadata()
                .value_or(Metadata{});
        } catch (const Error& error) {
            throw Error("ICNS entry " + type_name(f.type) + ": " + error.what());
        }
    }

    Image decode() override {
        if (sought_) return decode_frame(frames_[current()]);
        sought_ = true;
        std::string first_error;
        for (std::size_t i = current(); i < frames_.size(); ++i) {
            Frame& f = frames_[i];
            if (!check(f)) continue;
            try {
                Image image = decode_frame(f);
                present(static_cast<int>(i));
                return image;
            } catch (const Error& error) {
                if (first_error.empty()) first_error = error.what();
                f.kind = Kind::Broken;
                f.error = error.what();
            }
        }
        throw Error(first_error);
    }

private:
    int frame_count() const override { return static_cast<int>(frames_.size()); }

    void enter_frame(int n) override {
        Frame& f = frames_[static_cast<std::size_t>(n)];
        if (!check(f)) throw Error(f.error);
        sought_ = true;
    }

    // Finds the frame a plain open presents: the first whose header is sound.
    void present_first_sound() {
        for (std::size_t i = 0; i < frames_.size(); ++i) {
            if (check(frames_[i])) {
                present(static_cast<int>(i));
                return;
            }
        }
        throw Error(frames_[0].error);
    }

    static Image decode_frame(const Frame& f) {
        Image image;
        switch (f.kind) {
            case Kind::Png:
                try {
                    image = decode_png_rgba(f.payload);
                } catch (const Error& error) {
                    throw Error("ICNS entry " + type_name(f.type) + ": " + error.what());
                }
                break;
            case Kind::Jpeg2000: {
                const std::string container = "ICNS entry " + type_name(f.type);
                image = icon_rgba(decode_jpeg2000(f.payload, container.c_str()));
                break;
            }
            case Kind::Argb: image = decode_argb(f); break;
            case Kind::Rgb24: image = decode_rgb24(f); break;
            case Kind::Mono:
            case Kind::Indexed4:
            case Kind::Indexed8: image = decode_legacy(f); break;
            case Kind::Broken: throw Error(f.error);
        }
        if (image.width() != f.width || image.height() != f.height) {
            throw Error("ICNS entry " + type_name(f.type) + " is damaged: its picture is not the size its header gives");
        }
        return image;
    }

    // The entries of one container (the file, or a family), in order.
    void walk(std::span<const std::uint8_t> region, int depth) {
        struct Item {
            std::uint32_t type;
            std::span<const std::uint8_t> payload;
        };
        std::vector<Item> items;
        for (std::size_t pos = 0; pos < region.size();) {
            if (region.size() - pos < kEntryHeader) ends_early();
            const std::uint32_t type = get_u32_be(region.data() + pos);
            const std::uint32_t length = get_u32_be(region.data() + pos + 4);
            if (length < kEntryHeader) {
                throw Error("ICNS entry " + type_name(type) + " is damaged: it gives a length of " +
                            std::to_string(length) + " bytes");
            }
            if (length > region.size() - pos) throw Error("ICNS data ends early (entry " + type_name(type) + ")");
            items.push_back({type, region.subspan(pos + kEntryHeader, length - kEntryHeader)});
            pos += length;
        }

        // Masks join the colour entries of their own container, wherever they stand in it.
        std::map<std::uint32_t, std::span<const std::uint8_t>> masks;
        for (const Item& item : items) {
            const TypeInfo* t = find_type(item.type);
            const bool mono_mask = t && t->holds == Holds::Mono && t->mask == item.type;
            if (is_alpha_mask(item.type) || mono_mask) masks.emplace(item.type, item.payload);  // the first wins
        }

        for (const Item& item : items) {
            if (is_family(item.type)) {
                if (depth >= kMaxNesting) throw Error("ICNS file nests its families too deeply");
                std::span<const std::uint8_t> inner = item.payload;
                // A whole 'icns' file inside (the dark variant).
                if (inner.size() >= kEntryHeader && std::memcmp(inner.data(), "icns", 4) == 0) {
                    const std::uint32_t length = get_u32_be(inner.data() + 4);
                    if (length < kEntryHeader || length > inner.size()) ends_early();
                    inner = inner.subspan(kEntryHeader, length - kEntryHeader);
                }
                walk(inner, depth + 1);
                continue;
            }
            add_frame(item.type, item.payload, masks);
        }
    }

    void add_frame(std::uint32_t type, std::span<const std::uint8_t> payload,
                   const std::map<std::uint32_t, std::span<const std::uint8_t>>& masks) {
        const TypeInfo* t = find_type(type);
        Frame f;
        f.type = type;
        f.payload = payload;
        const bool png = payload.size() >= sizeof kPngSignature &&
                         std::memcmp(payload.data(), kPngSignature, sizeof kPngSignature) == 0;
        const bool argb = payload.size() >= 4 && std::memcmp(payload.data(), "ARGB", 4) == 0;
        if (is_alpha_mask(type)) {
            return;
        } else if (png) {
            f.kind = Kind::Png;
        } else if (is_jpeg2000(payload)) {
            f.kind = Kind::Jpeg2000;
        } else if (!t) {
            return;  // an unknown type, the table of contents or metadata
        } else if (payload.empty()) {
            f.kind = Kind::Broken;
            f.error = "ICNS entry " + type_name(type) + " is empty";
        } else if (argb && (t->holds == Holds::ArgbToo || t->holds == Holds::ArgbOrRgb24)) {
            f.kind = Kind::Argb;
        } else {
            switch (t->holds) {
                case Holds::Rgb24:
                case Holds::ArgbOrRgb24: f.kind = Kind::Rgb24; break;
                case Holds::Mono: f.kind = Kind::Mono; break;
                case Holds::Indexed4: f.kind = Kind::Indexed4; break;
                case Holds::Indexed8: f.kind = Kind::Indexed8; break;
                case Holds::PngOrJpeg2000:
                case Holds::ArgbToo:
                    f.kind = Kind::Broken;
                    f.error = "ICNS entry " + type_name(type) + " holds no picture Plume can read";
                    break;
            }
        }

        if (t) {
            f.width = t->width;
            f.height = t->height;
        }
        const std::string name = type_name(type);
        try {
            if (f.kind == Kind::Png) {
                // Signature, then the IHDR chunk: length 13, type, width, height.
                if (payload.size() < 33 || std::memcmp(payload.data() + 12, "IHDR", 4) != 0) {
                    throw Error("ICNS entry " + name + " holds damaged PNG data");
                }
                const std::uint32_t w = get_u32_be(payload.data() + 16), h = get_u32_be(payload.data() + 20);
                if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) {
                    throw Error("ICNS entry " + name + " holds a PNG image of impossible size");
                }
                check_dimensions(w, h);
                f.width = static_cast<int>(w);
                f.height = static_cast<int>(h);
                check_type_size(f.type, f.width, f.height);
            } else if (f.kind == Kind::Jpeg2000) {
                const std::string container = "ICNS entry " + name;
                const Jpeg2000Header header = read_jpeg2000_header(payload, container.c_str());
                check_type_size(type, header.width, header.height);
                check_jpeg2000_limits(header, container.c_str());
                f.width = static_cast<int>(header.width);
                f.height = static_cast<int>(header.height);
                f.checked = false;  // openjpeg reads the header when the frame is first wanted
            } else if (f.kind == Kind::Mono || f.kind == Kind::Indexed4 || f.kind == Kind::Indexed8) {
                const int bits = f.kind == Kind::Mono ? 1 : f.kind == Kind::Indexed4 ? 4 : 8;
                const std::size_t picture = static_cast<std::size_t>(f.width) * f.height * bits / 8;
                const bool own_mask = f.kind == Kind::Mono && t->mask == type;
                if (payload.size() < (own_mask ? 2 * picture : picture)) {
                    throw Error("ICNS data ends early (entry " + name + ")");
                }
            }
        } catch (const Error& error) {
            f.kind = Kind::Broken;
            f.error = error.what();
        }

        // Colour with a mask reads as "RGBA", without one as "RGB".
        if (f.kind == Kind::Rgb24 || f.kind == Kind::Indexed4 || f.kind == Kind::Indexed8 ||
            (f.kind == Kind::Mono && t->mask != type)) {
            const auto found = t->mask ? masks.find(t->mask) : masks.end();
            if (found != masks.end()) f.mask = found->second;
            f.mode = f.mask ? Mode::RGBA : Mode::RGB;
        } else if (f.kind == Kind::Mono) {
            f.mask = payload.subspan(static_cast<std::size_t>(f.width) * f.height / 8);
        }
        frames_.push_back(std::move(f));
    }

    // A picture type names its size: a PNG or JPEG 2000 picture of another size is damaged
    // (and refused before a tiny entry can claim a huge picture). Unknown types hold any size.
    static void check_type_size(std::uint32_t type, long long width, long long height) {
        const TypeInfo* t = find_type(type);
        if (t && (width != t->width || height != t->height)) {
            throw Error("ICNS entry " + type_name(type) + " is damaged: its picture is " + std::to_string(width) + "x" +
                        std::to_string(height) + ", not the " + std::to_string(t->width) + "x" +
                        std::to_string(t->height) + " its type gives");
        }
    }

    // Reads a JPEG 2000 header when its frame is first wanted (openjpeg's header reading is the
    // one costly step of the open); whether the frame can be decoded.
    static bool check(Frame& f) {
        if (!f.checked) {
            f.checked = true;
            try {
                const std::string container = "ICNS entry " + type_name(f.type);
                const Jpeg2000Info info = read_jpeg2000_info(f.payload, container.c_str());
                f.width = info.width;
                f.height = info.height;
                check_type_size(f.type, f.width, f.height);
            } catch (const Error& error) {
                f.kind = Kind::Broken;
                f.error = error.what();
            }
        }
        return f.error.empty();
    }

    // Applies an 8-bit alpha mask (one byte per pixel) or a 1-bit one to an "RGBA" image.
    static void apply_mask(Image& rgba, std::span<const std::uint8_t> mask, bool one_bit, const Frame& f) {
        const std::size_t pixels = static_cast<std::size_t>(f.width) * f.height;
        if (mask.size() < (one_bit ? pixels / 8 : pixels)) {
            throw Error("ICNS data ends early (mask of entry " + type_name(f.type) + ")");
        }
        std::uint8_t* d = rgba.mutable_data();
        for (std::size_t i = 0; i < pixels; ++i) {
            d[4 * i + 3] = one_bit ? ((mask[i / 8] >> (7 - i % 8) & 1) ? 255 : 0) : mask[i];
        }
    }

    static Image decode_argb(const Frame& f) {
        const std::size_t pixels = static_cast<std::size_t>(f.width) * f.height;
        std::vector<std::uint8_t> planes(4 * pixels);
        unpack_runs(f.payload.subspan(4), planes, type_name(f.type));
        Image image = Image::uninitialized(Mode::RGBA, f.width, f.height);
        std::uint8_t* d = image.mutable_data();
        for (std::size_t i = 0; i < pixels; ++i, d += 4) {
            d[0] = planes[pixels + i];
            d[1] = planes[2 * pixels + i];
            d[2] = planes[3 * pixels + i];
            d[3] = planes[i];
        }
        return image;
    }

    static Image decode_rgb24(const Frame& f) {
        const std::size_t pixels = static_cast<std::size_t>(f.width) * f.height;
        std::span<const std::uint8_t> data = f.payload;
        if (f.type == fourcc("it32")) {  // four bytes (zero) before the runs
            if (data.size() < 4) throw Error("ICNS data ends early (entry " + type_name(f.type) + ")");
            data = data.subspan(4);
        }
        const bool alpha = f.mask.has_value();
        Image image = Image::uninitialized(alpha ? Mode::RGBA : Mode::RGB, f.width, f.height);
        const int channels = alpha ? 4 : 3;
        std::uint8_t* d = image.mutable_data();
        if (data.size() == 4 * pixels) {
            // Uncompressed: one unused byte, then red, green and blue, per pixel.
            for (std::size_t i = 0; i < pixels; ++i, d += channels) std::memcpy(d, data.data() + 4 * i + 1, 3);
        } else {
            std::vector<std::uint8_t> planes(3 * pixels);
            unpack_runs(data, planes, type_name(f.type));
            for (std::size_t i = 0; i < pixels; ++i, d += channels) {
                d[0] = planes[i];
                d[1] = planes[pixels + i];
                d[2] = planes[2 * pixels + i];
            }
        }
        if (alpha) apply_mask(image, *f.mask, false, f);
        return image;
    }

    static Image decode_legacy(const Frame& f) {
        const std::size_t pixels = static_cast<std::size_t>(f.width) * f.height;
        const bool alpha = f.mode == Mode::RGBA;
        Image image = Image::uninitialized(f.mode, f.width, f.height);
        const int channels = alpha ? 4 : 3;
        const std::uint8_t* s = f.payload.data();  // add_frame checked its length
        const auto& colors8 = palette8();
        std::uint8_t* d = image.mutable_data();
        for (std::size_t i = 0; i < pixels; ++i, d += channels) {
            Rgba c;
            if (f.kind == Kind::Mono) {
                c = (s[i / 8] >> (7 - i % 8) & 1) ? Rgba{0, 0, 0, 255} : Rgba{255, 255, 255, 255};
            } else if (f.kind == Kind::Indexed4) {
                c = kPalette4[i % 2 ? s[i / 2] & 0x0F : s[i / 2] >> 4];
            } else {
                c = colors8[s[i]];
            }
            d[0] = c.r, d[1] = c.g, d[2] = c.b;
            if (alpha) d[3] = 255;
        }
        if (alpha) {
            // The mask is the second half of a 1-bit entry (f.mask already points there for the
            // 1-bit types themselves).
            const std::size_t skip = f.kind == Kind::Mono ? 0 : pixels / 8;
            if (f.mask->size() < skip) throw Error("ICNS data ends early (mask of entry " + type_name(f.type) + ")");
            apply_mask(image, f.mask->subspan(skip), true, f);
        }
        return image;
    }

    FileData data_;  // frames_ view these bytes
    std::vector<Frame> frames_;
    bool sought_ = false;  // a seek settled the frame: decode() then decodes just that one
};

// ---------------------------------------------------------------- writing

struct Slot {
    const char type[5];
    int pixels;
};

// Smallest first; each @2x slot stands before the plain slot of the same pixel size.
constexpr Slot kSlots[] = {
    {"icp4", 16},  {"ic11", 32},  {"icp5", 32},  {"ic12", 64},  {"icp6", 64},   {"ic07", 128},
    {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024},
};

}  // namespace

std::unique_ptr<Decoder> open_icns(FileData data) { return std::make_unique<IcnsDecoder>(std::move(data)); }

void encode_icns(const Image& image, const SaveOptions&, Output& out) {
    if (image.mode() != Mode::RGB && image.mode() != Mode::RGBA) throw_unsupported_mode("ICNS", image.mode());
    if (image.empty()) throw Error("cannot write an empty image");
    const int longer = std::max(image.width(), image.height());

    // One PNG per pixel size, shared by the slots of that size.
    std::vector<const Slot*> slots;
    std::vector<int> sides;
    for (const Slot& slot : kSlots) {
        if (slot.pixels > longer && slot.pixels != kSlots[0].pixels) continue;
        slots.push_back(&slot);
        if (sides.empty() || sides.back() != slot.pixels) sides.push_back(slot.pixels);
    }
    const std::vector<Image> pictures = icon_squares(image, sides);
    std::map<int, std::vector<std::uint8_t>> pngs;
    for (std::size_t i = 0; i < sides.size(); ++i) pngs[sides[i]] = encode_to_memory(pictures[i], "PNG");

    std::vector<std::uint8_t> head;
    const std::uint64_t toc_length = kEntryHeader + kEntryHeader * slots.size();
    std::uint64_t total = kEntryHeader + toc_length;
    for (const Slot* slot : slots) total += kEntryHeader + pngs[slot->pixels].size();
    if (total > UINT32_MAX) throw Error("ICNS cannot store an image this large");

    head.insert(head.end(), {'i', 'c', 'n', 's'});
    put_u32_be(head, static_cast<std::uint32_t>(total));
    head.insert(head.end(), {'T', 'O', 'C', ' '});
    put_u32_be(head, static_cast<std::uint32_t>(toc_length));
    for (const Slot* slot : slots) {
        put_u32_be(head, fourcc(slot->type));
        put_u32_be(head, static_cast<std::uint32_t>(kEntryHeader + pngs[slot->pixels].size()));
    }
    out.write(head);
    for (const Slot* slot : slots) {
        std::vector<std::uint8_t> entry;
        put_u32_be(entry, fourcc(slot->type));
        put_u32_be(entry, static_cast<std::uint32_t>(kEntryHeader + pngs[slot->pixels].size()));
        out.write(entry);
        out.write(pngs[slot->pixels]);
    }
}

}  // namespace plume
