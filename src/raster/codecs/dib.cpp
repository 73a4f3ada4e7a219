// SPDX-License-Identifier: MIT
// The DIB reader and writer shared by the BMP and ICO codecs.
#include "raster/codecs/dib.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace plume {

namespace {

// Compression codes of the information header.
constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4, kBiPng = 5,
                        kBiAlphaBitfields = 6;
constexpr std::uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'

// Information header versions by size: OS/2 1.x, Windows 3 (the fields every later version
// starts with) and version 5 (with the embedded profile's place).
constexpr std::uint32_t kCoreHeaderSize = 12, kInfoHeaderSize = 40, kV5HeaderSize = 124;
// Byte offsets in the information header. All start with the header's size. The OS/2 1.x
// header has 16-bit width, height and bit count; the others the 32-bit fields that follow.
constexpr std::size_t kHeaderSizeAt = 0;
constexpr std::size_t kCoreWidthAt = 4, kCoreHeightAt = 6, kCoreBitCountAt = 10;
constexpr std::size_t kWidthAt = 4, kHeightAt = 8, kBitCountAt = 14, kCompressionAt = 16, kImageSizeAt = 20,
                      kXPixelsPerMetreAt = 24, kYPixelsPerMetreAt = 28, kColoursUsedAt = 32, kMasksAt = 40,
                      kColourSpaceAt = 56, kProfileDataAt = 112, kProfileSizeAt = 116;
constexpr std::uint32_t kColorSpaceSrgb = 0x73524742;   // 'sRGB'
constexpr double kMetresPerInch = 0.0254;

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::int32_t get_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(get_u32(p)); }

void put_u16(std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void put_u32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    put_u16(v, x & 0xffff);
    put_u16(v, x >> 16);
}

// Bytes of one stored row of `width` pixels at `bits` each, padded to 4 bytes. The caller
// has checked width against kMaxPixels, so nothing here overflows 64 bits.
std::uint64_t padded_stride(std::uint64_t width, std::uint64_t bits) { return (width * bits + 31) / 32 * 4; }
std::uint64_t packed_bytes(std::uint64_t width, std::uint64_t bits) { return (width * bits + 7) / 8; }

// One colour mask, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t max = 0;  // largest value after masking and shifting; 0 = channel absent

    explicit Channel(std::uint32_t m) : mask(m) {
        if (m != 0) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    std::uint8_t operator()(std::uint32_t pixel) const {
        if (max == 0) return 0;
        const std::uint64_t v = (pixel & mask) >> shift;
        if (max == 255) return static_cast<std::uint8_t>(v);
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

// Linear light (0..8192 = 0..1 in the 64-bit format's s2.13 fixed point) to sRGB bytes.
const std::array<std::uint8_t, 8193>& linear_to_srgb() {
    static const std::array<std::uint8_t, 8193> table = [] {
        std::array<std::uint8_t, 8193> t{};
        for (int i = 0; i <= 8192; ++i) {
            const double c = i / 8192.0;
            const double s = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
            t[i] = static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255));
        }
        return t;
    }();
    return table;
}

int clamp_fixed(std::uint16_t raw) { return std::clamp<int>(static_cast<std::int16_t>(raw), 0, 8192); }

// Row converters with the layout fixed at compile time, so the loops stay tight.

// Packed indices of 1, 2 or 4 bits, leftmost pixel in the high bits, to one byte each.
template <int Bits>
void unpack_indices(const std::uint8_t* s, std::uint8_t* d, int width) {
    constexpr int per_byte = 8 / Bits;
    constexpr unsigned mask = (1u << Bits) - 1;
    const int whole = width / per_byte;
    for (int i = 0; i < whole; ++i, d += per_byte) {
        const unsigned byte = s[i];
        for (int k = 0; k < per_byte; ++k) d[k] = static_cast<std::uint8_t>(byte >> (8 - Bits * (k + 1)) & mask);
    }
    for (int k = 0; k < width % per_byte; ++k) {
        d[k] = static_cast<std::uint8_t>(s[whole] >> (8 - Bits * (k + 1)) & mask);
    }
}

// Stored blue, green, red (and a fourth byte when In is 4) to red, green, blue (and alpha
// when Out is 4: the fourth stored byte if CopyAlpha, else opaque).
template <int In, int Out, bool CopyAlpha>
void swap_to_rgb(const std::uint8_t* s, std::uint8_t* d, int width) {
    for (int x = 0; x < width; ++x, s += In, d += Out) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        if constexpr (Out == 4) d[3] = CopyAlpha ? s[3] : 255;
    }
}

}  // namespace

std::string_view dib_compression_name(DibCompression compression) {
    switch (compression) {
        case DibCompression::Raw: return "raw";
        case DibCompression::Rle8: return "rle8";
        case DibCompression::Rle4: return "rle4";
        case DibCompression::Rle24: return "rle24";
        case DibCompression::Bitfields: return "bitfields";
        case DibCompression::Jpeg: return "jpeg";
        case DibCompression::Png: return "png";
    }
    return "raw";
}

// ================================================================ reading

Dib::Dib(std::span<const std::uint8_t> bytes, DibOptions options) : bytes_(bytes), options_(options) {
    parse_header();
}

void Dib::fail(const std::string& what) const {
    throw Error(std::string(options_.format) + " header is damaged: " + what);
}

void Dib::ends_early() const { throw Error(std::string(options_.format) + " data ends early"); }

// The header fields that the later steps of parse_header need; the rest go into info_.
struct Dib::HeaderFields {
    std::int64_t width = 0;
    std::int64_t height_field = 0;  // signed: negative for top-down rows; doubled in icons
    std::uint32_t code = kBiRgb;    // compression code
    std::uint32_t colors_used = 0;
    std::uint32_t image_size = 0;
    std::int32_t ppm_x = 0, ppm_y = 0;
};

namespace {

bool is_embedded(DibCompression c) { return c == DibCompression::Jpeg || c == DibCompression::Png; }
bool is_rle(DibCompression c) {
    return c == DibCompression::Rle8 || c == DibCompression::Rle4 || c == DibCompression::Rle24;
}

}  // namespace

void Dib::parse_header() {
    const HeaderFields fields = read_fields();
    set_size(fields);
    const int masks_needed = read_compression(fields.code);
    const std::uint64_t palette_at = read_masks(masks_needed);
    read_palette(palette_at, fields.colors_used);
    locate_pixels(fields.image_size);
    find_icc_profile();
    settle_mode();
}

// The header's version, then its fields by version.
Dib::HeaderFields Dib::read_fields() {
    const std::uint8_t* p = bytes_.data();
    const std::size_t size = bytes_.size();
    if (size < 4) ends_early();
    const std::uint32_t header_size = get_u32(p + kHeaderSizeAt);
    switch (header_size) {
        case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124: break;
        default: fail("its size of " + std::to_string(header_size) + " bytes belongs to no known version");
    }
    if (size < header_size) ends_early();
    info_.header_size = static_cast<int>(header_size);
    os2_ = header_size == kCoreHeaderSize || header_size == 16 || header_size == 64;

    // Fields beyond a short header read as 0.
    auto field32 = [&](std::size_t at) -> std::uint32_t { return at + 4 <= header_size ? get_u32(p + at) : 0; };

    HeaderFields f;
    if (header_size == kCoreHeaderSize) {
        f.width = get_u16(p + kCoreWidthAt);
        f.height_field = get_u16(p + kCoreHeightAt);
        info_.bit_count = get_u16(p + kCoreBitCountAt);
    } else {
        f.width = get_i32(p + kWidthAt);
        f.height_field = get_i32(p + kHeightAt);
        info_.bit_count = get_u16(p + kBitCountAt);
        f.code = field32(kCompressionAt);
        f.ppm_x = static_cast<std::int32_t>(field32(kXPixelsPerMetreAt));
        f.ppm_y = static_cast<std::int32_t>(field32(kYPixelsPerMetreAt));
        f.colors_used = field32(kColoursUsedAt);
    }
    f.image_size = field32(kImageSizeAt);
    return f;
}

// Width, height, row order and resolution; sizes over kMaxPixels are refused here.
void Dib::set_size(const HeaderFields& f) {
    if (f.width <= 0) fail("the width is " + std::to_string(f.width) + " pixels");
    std::int64_t height_field = f.height_field;
    if (height_field < 0) {
        info_.top_down = true;
        height_field = -height_field;  // 64-bit: even INT32_MIN negates safely
    }
    const std::int64_t height = options_.icon ? height_field / 2 : height_field;
    if (height == 0) fail("the height is 0 pixels");
    check_dimensions(f.width, height);
    info_.width = static_cast<int>(f.width);
    info_.height = static_cast<int>(height);
    if (f.ppm_x > 0 && f.ppm_y > 0) info_.dpi = RealPair{f.ppm_x * kMetresPerInch, f.ppm_y * kMetresPerInch};
}

// The compression code against the bit count; returns how many colour masks it asks for.
int Dib::read_compression(std::uint32_t code) {
    const int bits = info_.bit_count;
    auto bits_are = [bits](std::initializer_list<int> allowed) {
        return std::find(allowed.begin(), allowed.end(), bits) != allowed.end();
    };
    int masks_needed = 0;
    switch (code) {
        case kBiRgb:
            if (!bits_are({1, 2, 4, 8, 16, 24, 32, 64})) fail(std::to_string(bits) + " bits per pixel");
            info_.compression = DibCompression::Raw;
            break;
        case kBiRle8:
            if (bits != 8) fail("RLE8 compression with " + std::to_string(bits) + " bits per pixel");
            info_.compression = DibCompression::Rle8;
            break;
        case kBiRle4:
            if (bits != 4) fail("RLE4 compression with " + std::to_string(bits) + " bits per pixel");
            info_.compression = DibCompression::Rle4;
            break;
        case kBiBitfields:
        case kBiAlphaBitfields:
            if (code == kBiBitfields && os2_ && bits == 1) {
                throw Error(std::string(options_.format) + " images with Huffman compression are not supported");
            }
            if (!bits_are({16, 32})) fail("colour masks with " + std::to_string(bits) + " bits per pixel");
            info_.compression = DibCompression::Bitfields;
            masks_needed = code == kBiBitfields ? 3 : 4;
            break;
        case kBiJpeg:
            // OS/2 2.x uses this code for run-length coded 24-bit pixels.
            info_.compression = bits == 24 ? DibCompression::Rle24 : DibCompression::Jpeg;
            break;
        case kBiPng: info_.compression = DibCompression::Png; break;
        default: fail("it names an unknown compression (" + std::to_string(code) + ")");
    }
    if (options_.icon && (is_rle(info_.compression) || is_embedded(info_.compression))) {
        throw Error(std::string(options_.format) + " bitmaps must not be compressed");
    }
    return masks_needed;
}

// Colour masks: inside headers of 52 bytes and more (Windows versions only), else after the
// header when the compression asks for them. Returns where the palette starts.
std::uint64_t Dib::read_masks(int masks_needed) {
    const std::uint8_t* p = bytes_.data();
    const std::uint32_t header_size = static_cast<std::uint32_t>(info_.header_size);
    const int bits = info_.bit_count;
    const int masks_in_header =
        !os2_ && header_size >= 52 ? std::min<int>(4, static_cast<int>(header_size - kInfoHeaderSize) / 4) : 0;
    std::uint64_t cursor = header_size;
    if (masks_needed > masks_in_header) {
        const std::uint64_t extra = 4ull * static_cast<unsigned>(masks_needed - masks_in_header);
        if (bytes_.size() < cursor + extra) ends_early();
        cursor += extra;
    }
    auto mask = [&](int i) -> std::uint32_t {
        if (i < masks_in_header) return get_u32(p + kMasksAt + 4 * static_cast<std::size_t>(i));
        return get_u32(p + header_size + 4 * static_cast<std::size_t>(i - masks_in_header));
    };
    if (bits == 16 || bits == 32) {
        if (masks_needed) {
            for (int i = 0; i < masks_needed; ++i) masks_[i] = mask(i);
        } else if (bits == 16) {
            masks_[0] = 0x7C00, masks_[1] = 0x03E0, masks_[2] = 0x001F;
        } else {
            masks_[0] = 0xFF0000, masks_[1] = 0xFF00, masks_[2] = 0xFF;
        }
        // Headers from version 4 on carry an alpha mask; icons keep alpha in the spare byte.
        if (masks_needed < 4 && masks_in_header >= 4) masks_[3] = mask(3);
        if (options_.icon && bits == 32 && info_.compression == DibCompression::Raw) masks_[3] = 0xFF000000;
        if (bits == 16) {
            for (std::uint32_t& m : masks_) m &= 0xFFFF;
        }
        // An alpha mask that shares bits with a colour is no alpha channel.
        if (masks_[3] & (masks_[0] | masks_[1] | masks_[2])) masks_[3] = 0;
        has_alpha_mask_ = masks_[3] != 0;
    }
    has_alpha_mask_ = has_alpha_mask_ || bits == 64;
    return cursor;
}

// Palette: 3-byte entries after a 12-byte header, 4-byte entries otherwise. Its length is the
// "colours used" field, or 2^bits for up to 8 bits per pixel when that field is 0. Also fixes
// where the pixel data starts.
void Dib::read_palette(std::uint64_t palette_at, std::uint32_t colors_used) {
    const std::uint8_t* p = bytes_.data();
    const std::size_t size = bytes_.size();
    const int bits = info_.bit_count;
    const std::uint64_t entry = info_.header_size == static_cast<int>(kCoreHeaderSize) ? 3 : 4;
    std::uint64_t entries = colors_used;
    if (entries == 0 && bits >= 1 && bits <= 8) entries = 1ull << bits;
    if (options_.pixel_offset) {
        const std::uint64_t offset = *options_.pixel_offset;
        if (offset < palette_at) fail("the pixel data starts inside the header");
        entries = std::min(entries, (offset - palette_at) / entry);
        pixels_at_ = offset;
    } else {
        if (entries > size) ends_early();  // and keeps entries * entry far from overflow
        pixels_at_ = palette_at + entries * entry;
    }
    if (pixels_at_ > size) ends_early();
    if (bits <= 8 && !is_embedded(info_.compression)) {
        const std::uint64_t kept = std::min<std::uint64_t>(entries, 1ull << bits);
        if (palette_at + kept * entry > size) ends_early();
        palette_.reserve(kept);
        for (std::uint64_t i = 0; i < kept; ++i) {
            const std::uint8_t* e = p + palette_at + i * entry;
            palette_.push_back(Rgba{e[2], e[1], e[0], 255});
        }
        info_.palette_size = static_cast<int>(kept);
    }
}

// The extent of the pixel data: its compressed size, or the stored rows' stride.
void Dib::locate_pixels(std::uint32_t image_size) {
    const std::size_t available = bytes_.size() - pixels_at_;
    if (is_embedded(info_.compression)) {
        data_size_ = image_size > 0 && image_size <= available ? image_size : available;
    } else if (is_rle(info_.compression)) {
        data_size_ = available;  // RLE data ends with its own end marker
    } else {
        stride_ = padded_stride(info_.width, info_.bit_count);
        mask_at_ = pixels_at_ + stride_ * info_.height;
    }
}

// An embedded ICC profile (version 5 headers): offset counted from the header's start.
void Dib::find_icc_profile() {
    const std::uint8_t* p = bytes_.data();
    const std::uint32_t header_size = static_cast<std::uint32_t>(info_.header_size);
    if (header_size == kV5HeaderSize && get_u32(p + kColourSpaceAt) == kProfileEmbedded) {
        const std::uint64_t at = get_u32(p + kProfileDataAt), length = get_u32(p + kProfileSizeAt);
        if (length > 0 && at >= header_size && at + length <= bytes_.size()) {
            icc_at_ = at;
            icc_size_ = length;
        }
    }
}

// The mode decode() produces. Alpha counts only when some sample of it is not 0: many files
// carry an alpha mask (or, in icons, a spare byte) that nobody filled.
void Dib::settle_mode() {
    const int bits = info_.bit_count;
    if (bits == 16 || bits == 32 || bits == 64) use_own_alpha_ = has_alpha_mask_ && any_alpha_sample();
    if (options_.icon) {
        info_.mode = Mode::RGBA;
    } else if (info_.compression == DibCompression::Rle8 || info_.compression == DibCompression::Rle4 ||
               (bits <= 8 && info_.compression == DibCompression::Raw)) {
        // An 8-bit palette whose entry i is grey level i (what "L" is written with) reads as "L".
        grey_ = bits == 8 && palette_.size() == 256;
        for (std::size_t i = 0; grey_ && i < palette_.size(); ++i) {
            grey_ = palette_[i] == Rgba{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i),
                                        static_cast<std::uint8_t>(i), 255};
        }
        info_.mode = grey_ ? Mode::L : Mode::P;
    } else {
        info_.mode = use_own_alpha_ ? Mode::RGBA : Mode::RGB;
    }
}

bool Dib::any_alpha_sample() const {
    if (info_.compression != DibCompression::Raw && info_.compression != DibCompression::Bitfields) return false;
    const std::uint8_t* base = bytes_.data() + pixels_at_;
    const std::size_t available = bytes_.size() - pixels_at_;
    const std::size_t rows = std::min<std::size_t>(info_.height, available / stride_);
    const int bits = info_.bit_count;
    const std::uint32_t alpha = masks_[3];
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* s = base + r * stride_;
        for (int x = 0; x < info_.width; ++x) {
            if (bits == 16 && (get_u16(s + 2 * x) & alpha)) return true;
            if (bits == 32 && (get_u32(s + 4 * x) & alpha)) return true;
            if (bits == 64 && static_cast<std::int16_t>(get_u16(s + 8 * x + 6)) > 0) return true;
        }
    }
    return false;
}

std::span<const std::uint8_t> Dib::embedded_data() const {
    if (info_.compression != DibCompression::Jpeg && info_.compression != DibCompression::Png) return {};
    return bytes_.subspan(pixels_at_, data_size_);
}

Image Dib::decode() const {
    const DibCompression compression = info_.compression;
    if (compression == DibCompression::Jpeg || compression == DibCompression::Png) {
        throw Error(std::string(options_.format) + " images holding " +
                    (compression == DibCompression::Jpeg ? "JPEG" : "PNG") + " data are not supported");
    }
    const bool indexed = compression == DibCompression::Rle8 || compression == DibCompression::Rle4 ||
                         info_.bit_count <= 8;
    const bool rle = compression == DibCompression::Rle8 || compression == DibCompression::Rle4 ||
                     compression == DibCompression::Rle24;

    // RLE may leave pixels unwritten, so it starts from zeros; raw data writes every pixel.
    Mode target = options_.icon ? (indexed ? Mode::P : Mode::RGBA) : info_.mode;
    Image image = rle ? Image(target, info_.width, info_.height)
                      : Image::uninitialized(target, info_.width, info_.height);
    if (rle) {
        decode_rle(image);
    } else {
        decode_raw(image);
    }

    if (indexed && !grey_) {
        // Indices past the stored palette (damaged files) show as black.
        std::vector<Rgba> colors = palette_;
        std::uint8_t top = 0;
        const std::uint8_t* px = image.data();
        for (std::size_t i = 0, n = image.byte_size(); i < n; ++i) top = std::max(top, px[i]);
        if (top >= colors.size()) colors.resize(top + 1u, Rgba{0, 0, 0, 255});
        if (options_.icon) {
            Image rgba = Image::uninitialized(Mode::RGBA, info_.width, info_.height);
            const std::uint8_t* s = image.data();
            std::uint8_t* d = rgba.mutable_data();
            for (std::size_t i = 0, n = image.byte_size(); i < n; ++i, d += 4) {
                const Rgba& c = colors[s[i]];
                d[0] = c.r, d[1] = c.g, d[2] = c.b, d[3] = 255;
            }
            image = std::move(rgba);
        } else {
            image.set_palette(Palette{std::move(colors)});
        }
    }
    if (options_.icon && !use_own_alpha_) apply_and_mask(image);

    image.info() = metadata();
    return image;
}

Metadata Dib::metadata() const {
    Metadata meta;
    meta[key::compression] = std::string(dib_compression_name(info_.compression));
    if (info_.dpi) meta[key::dpi] = *info_.dpi;
    if (icc_size_) meta[key::icc_profile] = Bytes(bytes_.begin() + icc_at_, bytes_.begin() + icc_at_ + icc_size_);
    return meta;
}

// Uncompressed rows: indices for up to 8 bits per pixel, else colours (and alpha).
void Dib::decode_raw(Image& out) const {
    const int width = info_.width, height = info_.height, bits = info_.bit_count;
    // The last row needs no padding: some writers leave it out.
    const std::size_t available = bytes_.size() - pixels_at_;
    if (available < stride_ * (height - 1) + packed_bytes(width, bits)) ends_early();

    const std::uint8_t* base = bytes_.data() + pixels_at_;
    const int channels = out.mode() == Mode::RGBA ? 4 : out.mode() == Mode::RGB ? 3 : 1;
    const Channel red(masks_[0]), green(masks_[1]), blue(masks_[2]), alpha(masks_[3]);
    const bool plain32 = bits == 32 && masks_[0] == 0xFF0000 && masks_[1] == 0xFF00 && masks_[2] == 0xFF &&
                         (!use_own_alpha_ || masks_[3] == 0xFF000000);
    const auto& srgb = linear_to_srgb();

    for (int r = 0; r < height; ++r) {
        const std::uint8_t* s = base + static_cast<std::size_t>(r) * stride_;
        std::uint8_t* d = out.mutable_row(info_.top_down ? r : height - 1 - r);
        if (bits == 1) {
            unpack_indices<1>(s, d, width);
        } else if (bits == 2) {
            unpack_indices<2>(s, d, width);
        } else if (bits == 4) {
            unpack_indices<4>(s, d, width);
        } else if (bits == 8) {
            std::memcpy(d, s, static_cast<std::size_t>(width));
        } else if (bits == 24) {
            if (channels == 3) {
                swap_to_rgb<3, 3, false>(s, d, width);
            } else {
                swap_to_rgb<3, 4, false>(s, d, width);
            }
        } else if (plain32) {
            if (channels == 3) {
                swap_to_rgb<4, 3, false>(s, d, width);
            } else if (use_own_alpha_) {
                swap_to_rgb<4, 4, true>(s, d, width);
            } else {
                swap_to_rgb<4, 4, false>(s, d, width);
            }
        } else if (bits == 64) {
            for (int x = 0; x < width; ++x, s += 8, d += channels) {
                d[0] = srgb[clamp_fixed(get_u16(s + 4))];
                d[1] = srgb[clamp_fixed(get_u16(s + 2))];
                d[2] = srgb[clamp_fixed(get_u16(s))];
                if (channels == 4) {
                    const int a = clamp_fixed(get_u16(s + 6));
                    d[3] = use_own_alpha_ ? static_cast<std::uint8_t>((a * 255 + 4096) / 8192) : 255;
                }
            }
        } else {
            for (int x = 0; x < width; ++x, d += channels) {
                const std::uint32_t v = bits == 16 ? get_u16(s + 2 * x) : get_u32(s + 4 * x);
                d[0] = red(v), d[1] = green(v), d[2] = blue(v);
                if (channels == 4) d[3] = use_own_alpha_ ? alpha(v) : 255;
            }
        }
    }
}

// Run-length data: pairs (count, value) and escapes (0,0 end of line; 0,1 end of bitmap;
// 0,2,dx,dy move; 0,n then n literal pixels padded to 2 bytes). Pixels past the right edge
// are dropped, rows past the last end decoding.
void Dib::decode_rle(Image& out) const {
    const std::uint8_t* data = bytes_.data() + pixels_at_;
    const std::size_t size = data_size_;
    const std::int64_t width = info_.width, height = info_.height;
    const DibCompression compression = info_.compression;
    const std::size_t unit = compression == DibCompression::Rle24 ? 3 : 1;  // output bytes per pixel

    std::size_t pos = 0;
    std::int64_t x = 0, y = 0;  // y counts rows in storage order
    std::uint8_t* row = nullptr;
    auto locate = [&] {
        if (y < height) row = out.mutable_row(static_cast<int>(info_.top_down ? y : height - 1 - y));
    };
    auto put = [&](const std::uint8_t* v) {  // callers keep x < width
        std::memcpy(row + x * unit, v, unit);
        ++x;
    };
    locate();
    while (y < height) {
        if (size - pos < 2) {
            if (y == height - 1 && x >= width) return;  // complete but for the end marker
            ends_early();
        }
        const std::uint8_t count = data[pos], value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            if (compression == DibCompression::Rle24) {
                if (size - pos < 2) ends_early();
                const std::uint8_t rgb[3] = {data[pos + 1], data[pos], value};
                pos += 2;
                for (int i = 0; i < count && x < width; ++i) put(rgb);
            } else if (compression == DibCompression::Rle4) {
                const std::uint8_t pair[2] = {static_cast<std::uint8_t>(value >> 4),
                                              static_cast<std::uint8_t>(value & 15)};
                for (int i = 0; i < count && x < width; ++i) put(&pair[i & 1]);
            } else {
                for (int i = 0; i < count && x < width; ++i) put(&value);
            }
            continue;  // the rest of an overlong run falls off the right edge
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
            locate();
        } else if (value == 1) {  // end of bitmap
            return;
        } else if (value == 2) {  // move right and up
            if (size - pos < 2) ends_early();
            x += data[pos];
            y += data[pos + 1];
            pos += 2;
            locate();
        } else {  // literal pixels
            const std::size_t n = value;
            std::size_t bytes = compression == DibCompression::Rle4 ? (n + 1) / 2 : n * unit;
            bytes += bytes & 1;
            if (size - pos < bytes) ends_early();
            const std::uint8_t* s = data + pos;
            for (std::size_t i = 0; i < n && x < width; ++i) {
                if (compression == DibCompression::Rle24) {
                    const std::uint8_t rgb[3] = {s[3 * i + 2], s[3 * i + 1], s[3 * i]};
                    put(rgb);
                } else if (compression == DibCompression::Rle4) {
                    const auto v = static_cast<std::uint8_t>(i & 1 ? s[i / 2] & 15 : s[i / 2] >> 4);
                    put(&v);
                } else {
                    put(s + i);
                }
            }
            pos += bytes;
        }
    }
}

// Icons: AND mask bit 1 makes the pixel transparent.
void Dib::apply_and_mask(Image& rgba) const {
    const int width = info_.width, height = info_.height;
    const std::size_t mask_stride = padded_stride(width, 1);
    const std::size_t needed = mask_stride * (height - 1) + packed_bytes(width, 1);
    if (mask_at_ > bytes_.size() || bytes_.size() - mask_at_ < needed) ends_early();
    const std::uint8_t* base = bytes_.data() + mask_at_;
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* m = base + static_cast<std::size_t>(r) * mask_stride;
        std::uint8_t* d = rgba.mutable_row(info_.top_down ? r : height - 1 - r);
        for (int x = 0; x < width; ++x) d[4 * x + 3] = (m[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;
    }
}

// ================================================================ writing

DibWriter::DibWriter(const Image& image, DibWriteOptions options) : image_(image), options_(options) {
    switch (image.mode()) {
        case Mode::One: bits_ = 1; break;
        case Mode::L:
        case Mode::P: bits_ = 8; break;
        case Mode::RGB: bits_ = 24; break;
        case Mode::RGBA: bits_ = 32; break;
        default: throw_unsupported_mode(options.format, image.mode());
    }
    if (image.empty()) throw Error("cannot write an empty image");
    const int width = image.width(), height = image.height();
    stride_ = padded_stride(width, bits_);
    mask_stride_ = options.icon ? padded_stride(width, 1) : 0;
    const std::uint64_t pixel_bytes = static_cast<std::uint64_t>(stride_) * height;
    const std::uint64_t mask_bytes = static_cast<std::uint64_t>(mask_stride_) * height;

    std::vector<Rgba> colors;
    if (image.mode() == Mode::One) {
        colors = {Rgba{0, 0, 0, 255}, Rgba{255, 255, 255, 255}};
    } else if (image.mode() == Mode::L || (image.mode() == Mode::P && !image.palette())) {
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            colors.push_back(Rgba{v, v, v, 255});
        }
    } else if (image.mode() == Mode::P) {
        colors = image.palette()->colors;
        // Every index the pixels use gets an entry, so other readers see no garbage.
        std::uint8_t top = 0;
        for (std::size_t i = 0, n = image.byte_size(); i < n; ++i) top = std::max(top, image.data()[i]);
        if (top >= colors.size()) colors.resize(top + 1u, Rgba{0, 0, 0, 255});
    }

    const bool v5 = image.mode() == Mode::RGBA && !options.icon;
    const std::uint32_t header_size = v5 ? kV5HeaderSize : kInfoHeaderSize;
    auto ppm = [](double dpi) -> std::uint32_t {
        const double v = std::round(dpi / kMetresPerInch);
        return v > 0 && v <= INT32_MAX ? static_cast<std::uint32_t>(v) : 0;  // NaN fails both tests
    };
    std::uint32_t ppm_x = 0, ppm_y = 0;
    if (options.dpi) ppm_x = ppm(options.dpi->first), ppm_y = ppm(options.dpi->second);
    if (pixel_bytes + mask_bytes > UINT32_MAX - 2048) {
        throw Error(std::string(options.format) + " cannot store an image this large");
    }

    header_.reserve(header_size + 4 * colors.size());
    put_u32(header_, header_size);
    put_u32(header_, static_cast<std::uint32_t>(width));
    put_u32(header_, static_cast<std::uint32_t>(options.icon ? 2 * height : height));
    put_u16(header_, 1);  // planes
    put_u16(header_, static_cast<std::uint32_t>(bits_));
    put_u32(header_, v5 ? kBiBitfields : kBiRgb);
    put_u32(header_, static_cast<std::uint32_t>(pixel_bytes + mask_bytes));
    put_u32(header_, ppm_x);
    put_u32(header_, ppm_y);
    put_u32(header_, static_cast<std::uint32_t>(colors.size()));
    put_u32(header_, 0);  // important colours: all
    if (v5) {
        put_u32(header_, 0x00FF0000);
        put_u32(header_, 0x0000FF00);
        put_u32(header_, 0x000000FF);
        put_u32(header_, 0xFF000000);
        put_u32(header_, kColorSpaceSrgb);
        header_.resize(header_.size() + 36 + 12, 0);  // end points and gamma: unused for sRGB
        put_u32(header_, 4);                          // rendering intent: pictures
        put_u32(header_, 0);                          // no profile
        put_u32(header_, 0);
        put_u32(header_, 0);
    }
    for (const Rgba& c : colors) {
        header_.push_back(c.b);
        header_.push_back(c.g);
        header_.push_back(c.r);
        header_.push_back(0);
    }
}

std::size_t DibWriter::total_bytes() const {
    return header_.size() + (stride_ + mask_stride_) * static_cast<std::size_t>(image_.height());
}

void DibWriter::write(Output& out) const {
    out.write(header_);
    const int width = image_.width(), height = image_.height();
    // Rows go out in batches of about 256 KiB.
    const std::size_t batch_rows = std::max<std::size_t>(1, (256u << 10) / stride_);
    std::vector<std::uint8_t> buffer(batch_rows * stride_);

    std::size_t filled = 0;
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t* s = image_.row(y);
        std::uint8_t* d = buffer.data() + filled * stride_;
        // Only what the pixels leave (the row's padding; every byte of a bilevel row, which
        // sets bits) is zeroed.
        const std::size_t used = bits_ == 1 ? 0 : static_cast<std::size_t>(width) * static_cast<std::size_t>(bits_ / 8);
        std::memset(d + used, 0, stride_ - used);
        switch (bits_) {
            case 1:
                for (int x = 0; x < width; ++x) {
                    if (s[x]) d[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                }
                break;
            case 8: std::memcpy(d, s, static_cast<std::size_t>(width)); break;
            case 24:
                for (int x = 0; x < width; ++x, s += 3, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
                break;
            case 32:
                for (int x = 0; x < width; ++x, s += 4, d += 4) d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
                break;
        }
        if (++filled == batch_rows || y == 0) {
            out.write(buffer.data(), filled * stride_);
            filled = 0;
        }
    }

    if (options_.icon) {
        std::vector<std::uint8_t> mask(mask_stride_ * static_cast<std::size_t>(height), 0);
        if (image_.mode() == Mode::RGBA) {
            for (int y = 0; y < height; ++y) {
                const std::uint8_t* s = image_.row(y);
                std::uint8_t* m = mask.data() + static_cast<std::size_t>(height - 1 - y) * mask_stride_;
                for (int x = 0; x < width; ++x) {
                    if (s[4 * x + 3] == 0) m[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
                }
            }
        }
        out.write(mask);
    }
}

}  // namespace plume
