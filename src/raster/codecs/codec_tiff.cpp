// SPDX-License-Identifier: MIT
// TIFF decoder on libtiff. Every directory (page) of the main chain is a frame; SubIFDs are not.
//
// Pixels are read in one of two ways:
//  - Samples: libtiff decodes whole strips (straight into the image when the stored rows are
//    already Plume's rows) or rows of tiles into our buffers, and they are converted here. This
//    covers grey, palette, RGB, CMYK and CIE L*a*b* at any integer depth from 1 to 32 bits (and
//    64), 16/32/64-bit floats, contiguous or separate planes, and JPEG-compressed YCbCr (which
//    libtiff's JPEG codec turns into RGB).
//  - RGBA image: libtiff's own colour conversion, for YCbCr that is not JPEG-compressed,
//    old-style JPEG, and the SGI LogLuv/LogL encodings. These become "RGB" (or "RGBA" when the
//    page has an alpha sample).
//
// Modes: bilevel "1"; grey "L" (1-8 bits, scaled), "I" (deeper or signed integers; unsigned
// 32-bit values clamp at the int32 maximum), "F" (floats); grey with alpha "LA"; palette "P"
// (deeper palettes or palette with alpha expand to "RGB"/"RGBA"); "RGB"/"RGBA" (deeper samples
// reduced to 8 bits, associated alpha un-premultiplied); "CMYK"; "LAB". Extra samples other than
// an alpha are dropped. The Orientation tag is ignored: rows come in the order they are stored.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "raster/codecs/exif.h"
#include "raster/codecs/tiff_support.h"

namespace plume {

namespace {

// Largest buffer of raw strip or tile data we allocate at once (a whole tile row, or one strip
// of every plane).
constexpr std::uint64_t kMaxBufferBytes = std::uint64_t(1) << 30;
// More samples per pixel than any real image has; a hostile count would inflate every buffer.
constexpr int kMaxSamplesPerPixel = 64;
// Contiguous strips larger than this are read a scanline at a time instead of whole.
constexpr std::uint64_t kScanlineThreshold = std::uint64_t(64) << 20;

[[noreturn]] void throw_damaged(const tiff::Stream& stream, const std::string& fallback) {
    const std::string reason = stream.reason();
    throw Error("TIFF data is damaged: " + (reason.empty() ? fallback : reason));
}

[[noreturn]] void throw_unsupported(const std::string& what) {
    throw Error("Plume cannot read this kind of TIFF image: " + what);
}

std::string compression_name(std::uint16_t c) {
    switch (c) {
        case COMPRESSION_NONE: return "raw";
        case COMPRESSION_CCITTRLE: return "ccittrle";
        case COMPRESSION_CCITTRLEW: return "ccittrlew";
        case COMPRESSION_CCITTFAX3: return "group3";
        case COMPRESSION_CCITTFAX4: return "group4";
        case COMPRESSION_LZW: return "lzw";
        case COMPRESSION_OJPEG: return "ojpeg";
        case COMPRESSION_JPEG: return "jpeg";
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return "deflate";
        case COMPRESSION_PACKBITS: return "packbits";
        case COMPRESSION_THUNDERSCAN: return "thunderscan";
        case COMPRESSION_NEXT: return "next";
        case COMPRESSION_PIXARLOG: return "pixarlog";
        case COMPRESSION_PIXARFILM: return "pixarfilm";
        case COMPRESSION_SGILOG: return "sgilog";
        case COMPRESSION_SGILOG24: return "sgilog24";
        case COMPRESSION_JBIG: return "jbig";
        case COMPRESSION_LERC: return "lerc";
        case COMPRESSION_LZMA: return "lzma";
        case COMPRESSION_ZSTD: return "zstd";
        case COMPRESSION_WEBP: return "webp";
        case COMPRESSION_JXL: return "jpegxl";
        default: return "compression " + std::to_string(c);
    }
}

// 16-bit to 8-bit with rounding: round(v * 255 / 65535).
inline std::uint8_t round16to8(std::uint32_t v) { return static_cast<std::uint8_t>((v * 255 + 32767) / 65535); }

// IEEE half precision to single.
float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1f;
    std::uint32_t mantissa = h & 0x3ff;
    std::uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000 | (mantissa << 13);  // infinity, NaN
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;  // zero
    } else {          // subnormal: normalise
        exponent = 113;
        while (!(mantissa & 0x400)) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3ff) << 13);
    }
    return std::bit_cast<float>(bits);
}

// libtiff keeps resolutions as floats: 72009/1000 comes back as 72.00900096893311. The shortest
// decimal that reads back as the same float (72.009) is the number the file meant.
double shortest_double(float f) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, f);
    double d = f;
    if (written.ec == std::errc()) std::from_chars(text, written.ptr, d);
    return d;
}

// How one directory's pixels are stored and what Plume makes of them.
struct Layout {
    int width = 0;
    int height = 0;
    Mode mode = Mode::L;
    bool rgba_image = false;  // read through libtiff's RGBA conversion

    std::uint16_t bits = 8;
    std::uint16_t spp = 1;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    bool separate = false;  // one plane per sample
    bool tiled = false;
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
    std::uint32_t rows_per_strip = 0;

    int alpha = -1;               // sample index of the alpha, or -1
    bool premultiplied = false;   // associated alpha
    bool invert = false;          // min-is-white
    bool lab = false;             // a* and b* are scaled by a shift, not to the full range
    bool signed_ab = false;       // CIELab: a* and b* are signed (ICCLab offsets them by half)
    bool expand_palette = false;  // palette to "RGB"/"RGBA" (deep palettes, palette with alpha)
    std::vector<Rgba> colormap;   // palette images
    bool direct = false;          // stored rows are exactly Plume's rows
};

// Tags that choose the mode but are not kept in the Layout.
struct StoredAs {
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t photometric = 0;
};

// The ExtraSamples tag: what each sample beyond the colour channels holds.
struct ExtraSamples {
    std::uint16_t count = 0;
    std::uint16_t* types = nullptr;  // owned by libtiff
};

// Image size of the current directory, checked against the pixel limit.
void read_size(TIFF* tif, tiff::Stream& stream, Layout& l) {
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
        throw_damaged(stream, "the image size is missing");
    }
    if (width == 0 || height == 0) throw Error("TIFF data is damaged: the image has no pixels");
    check_dimensions(width, height);
    l.width = static_cast<int>(width);
    l.height = static_cast<int>(height);
}

// Sample depth, count and format, planes, and strips or tiles.
StoredAs read_storage(TIFF* tif, Layout& l) {
    StoredAs stored;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &stored.compression);
    if (l.format == SAMPLEFORMAT_VOID) l.format = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &stored.photometric)) {
        stored.photometric = l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    if (l.spp == 0 || l.spp > kMaxSamplesPerPixel) {
        throw Error("TIFF data is damaged: " + std::to_string(l.spp) + " samples per pixel");
    }
    if (l.bits == 0) throw Error("TIFF data is damaged: 0 bits per sample");
    l.separate = planar == PLANARCONFIG_SEPARATE && l.spp > 1;
    l.tiled = TIFFIsTiled(tif);
    if (l.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.tile_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.tile_height);
        if (l.tile_width == 0 || l.tile_height == 0) throw Error("TIFF data is damaged: tiles of size 0");
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.rows_per_strip);
        l.rows_per_strip = std::clamp<std::uint32_t>(l.rows_per_strip, 1, static_cast<std::uint32_t>(l.height));
    }
    return stored;
}

ExtraSamples read_extra_samples(TIFF* tif) {
    ExtraSamples extras;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras.count, &extras.types);
    return extras;
}

// Checks that there are samples for `channels` colour channels and marks the first extra
// sample as the alpha when it is one (associated or not); "unspecified" extras are data we
// have no use for and are dropped.
void find_alpha(const ExtraSamples& extras, int channels, Layout& l) {
    if (l.spp < channels) {
        throw Error("TIFF data is damaged: " + std::to_string(l.spp) + " samples per pixel for " +
                    std::to_string(channels) + " colour channels");
    }
    if (l.spp > channels && extras.count > 0 && extras.types) {
        const std::uint16_t type = extras.types[0];
        if (type == EXTRASAMPLE_ASSOCALPHA || type == EXTRASAMPLE_UNASSALPHA) {
            l.alpha = channels;
            l.premultiplied = type == EXTRASAMPLE_ASSOCALPHA;
        }
    }
}

// Reads the page through libtiff's RGBA conversion, as "RGB" or "RGBA".
void use_rgba_image(TIFF* tif, const ExtraSamples& extras, const std::string& what, Layout& l) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) {
        throw_unsupported(what + " (" + message + ")");
    }
    l.rgba_image = true;
    find_alpha(extras, std::min<int>(l.spp, 3), l);
    l.mode = l.alpha >= 0 ? Mode::RGBA : Mode::RGB;
}

// The colour map of a palette page, reduced to 8 bits.
void read_colormap(TIFF* tif, tiff::Stream& stream, Layout& l) {
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) {
        throw_damaged(stream, "the palette is missing");
    }
    const std::size_t n = std::size_t(1) << l.bits;
    // Some writers store 8-bit colour values in the 16-bit entries.
    const bool eight_bit = std::all_of(r, r + n, [](auto v) { return v < 256; }) &&
                           std::all_of(g, g + n, [](auto v) { return v < 256; }) &&
                           std::all_of(b, b + n, [](auto v) { return v < 256; });
    const auto to8 = [eight_bit](std::uint16_t v) { return eight_bit ? static_cast<std::uint8_t>(v) : round16to8(v); };
    l.colormap.resize(n);
    for (std::size_t i = 0; i < n; ++i) l.colormap[i] = {to8(r[i]), to8(g[i]), to8(b[i]), 255};
}

// The Plume mode of the page, from its photometric interpretation and samples.
void choose_mode(TIFF* tif, tiff::Stream& stream, const StoredAs& stored, const ExtraSamples& extras, Layout& l) {
    const bool integer = l.format == SAMPLEFORMAT_UINT || l.format == SAMPLEFORMAT_INT;
    const bool floating = l.format == SAMPLEFORMAT_IEEEFP;
    const bool sample_ok = (integer && (l.bits <= 32 || l.bits == 64)) ||
                           (floating && (l.bits == 16 || l.bits == 32 || l.bits == 64));

    switch (stored.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            if (!sample_ok) throw_unsupported(std::to_string(l.bits) + "-bit grey samples");
            find_alpha(extras, 1, l);
            l.invert = stored.photometric == PHOTOMETRIC_MINISWHITE;
            if (l.alpha >= 0) {
                l.mode = Mode::LA;
            } else if (floating) {
                l.mode = Mode::F;
            } else if (l.bits == 1 && l.format == SAMPLEFORMAT_UINT) {
                l.mode = Mode::One;
            } else if (l.bits <= 8 && l.format == SAMPLEFORMAT_UINT) {
                l.mode = Mode::L;
            } else {
                l.mode = Mode::I;
            }
            break;
        case PHOTOMETRIC_PALETTE:
            if (l.format != SAMPLEFORMAT_UINT || l.bits > 16) {
                throw_unsupported(std::to_string(l.bits) + "-bit palette indices");
            }
            find_alpha(extras, 1, l);
            read_colormap(tif, stream, l);
            l.expand_palette = l.alpha >= 0 || l.bits > 8;
            l.mode = !l.expand_palette ? Mode::P : l.alpha >= 0 ? Mode::RGBA : Mode::RGB;
            break;
        case PHOTOMETRIC_RGB:
            if (!sample_ok) throw_unsupported(std::to_string(l.bits) + "-bit RGB samples");
            find_alpha(extras, 3, l);
            l.mode = l.alpha >= 0 ? Mode::RGBA : Mode::RGB;
            break;
        case PHOTOMETRIC_SEPARATED: {
            std::uint16_t inkset = INKSET_CMYK;
            TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
            if (inkset != INKSET_CMYK) throw_unsupported("separated inks other than CMYK");
            if (!sample_ok) throw_unsupported(std::to_string(l.bits) + "-bit CMYK samples");
            find_alpha(extras, 4, l);
            l.alpha = -1;  // Plume's "CMYK" has no alpha
            l.premultiplied = false;
            l.mode = Mode::CMYK;
            break;
        }
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
            if (!integer || (l.bits != 8 && l.bits != 16)) {
                throw_unsupported(std::to_string(l.bits) + "-bit L*a*b* samples");
            }
            find_alpha(extras, 3, l);
            l.alpha = -1;  // nor has "LAB"
            l.premultiplied = false;
            l.lab = true;
            l.signed_ab = stored.photometric == PHOTOMETRIC_CIELAB;
            l.format = SAMPLEFORMAT_UINT;  // signedness of a* and b* is signed_ab's business
            l.mode = Mode::LAB;
            break;
        case PHOTOMETRIC_YCBCR:
            if (stored.compression == COMPRESSION_JPEG && l.bits == 8 && !l.separate && l.spp >= 3) {
                // libtiff's JPEG codec converts to RGB itself.
                if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
                    throw_damaged(stream, "cannot decode JPEG as RGB");
                }
                find_alpha(extras, 3, l);
                l.mode = l.alpha >= 0 ? Mode::RGBA : Mode::RGB;
            } else {
                use_rgba_image(tif, extras, "YCbCr", l);
            }
            break;
        case PHOTOMETRIC_LOGLUV:
        case PHOTOMETRIC_LOGL:
            use_rgba_image(tif, extras, "LogLuv", l);
            break;
        default:
            use_rgba_image(tif, extras, "photometric interpretation " + std::to_string(stored.photometric), l);
            break;
    }
}

// Whether rows can go straight into the image, their bytes being already Plume's.
bool rows_are_direct(const Layout& l, std::uint16_t photometric) {
    if (l.separate || l.spp != band_count(l.mode) || l.invert || l.premultiplied || l.expand_palette) return false;
    const bool plain8 = l.bits == 8 && l.format == SAMPLEFORMAT_UINT;
    switch (l.mode) {
        case Mode::L:
        case Mode::LA:
        case Mode::P:
        case Mode::RGB:
        case Mode::RGBA:
        case Mode::CMYK: return plain8;
        case Mode::LAB: return plain8 && photometric == PHOTOMETRIC_ICCLAB;
        case Mode::I: return l.bits == 32 && l.format == SAMPLEFORMAT_INT;
        case Mode::F: return l.bits == 32 && l.format == SAMPLEFORMAT_IEEEFP;
        default: return false;
    }
}

// Reads the tags of the current directory into a Layout. Throws Error for broken or unsupported
// directories.
Layout analyse(TIFF* tif, tiff::Stream& stream) {
    Layout l;
    read_size(tif, stream, l);
    const StoredAs stored = read_storage(tif, l);
    const ExtraSamples extras = read_extra_samples(tif);
    choose_mode(tif, stream, stored, extras, l);
    if (stored.compression == COMPRESSION_OJPEG && !l.rgba_image) use_rgba_image(tif, extras, "old-style JPEG", l);
    if (!l.rgba_image) l.direct = rows_are_direct(l, stored.photometric);
    return l;
}

// Turns stored sample rows into Plume pixel rows.
class Converter {
public:
    explicit Converter(const Layout& l) : l_(l), width_(std::size_t(l.width)) {
        const std::size_t count = width_ * l.spp;
        if (l.mode == Mode::F) {
            floats_.resize(count);
        } else {
            samples_.resize(count);
            if (l.format == SAMPLEFORMAT_IEEEFP) floats_.resize(count);
        }
        // Effective depth of the unsigned samples the pixel loop sees.
        if (l.format == SAMPLEFORMAT_IEEEFP) {
            bits_ = 16;  // floats are mapped from 0..1 to 0..65535
        } else if (l.bits == 64) {
            bits_ = 32;
        } else {
            bits_ = l.bits;
        }
        max_ = bits_ >= 32 ? 0xffffffffu : (1u << bits_) - 1;
        if (bits_ <= 16 && l.mode != Mode::I) {
            table_.resize(std::size_t(max_) + 1);
            for (std::uint32_t v = 0; v <= max_; ++v) {
                const std::uint32_t s = l.invert ? max_ - v : v;
                table_[v] = static_cast<std::uint8_t>((std::uint64_t(s) * 255 + max_ / 2) / max_);
            }
        }
    }

    // One output row from the stored rows of each plane (one pointer per plane; one in all for
    // contiguous data).
    void convert(const std::uint8_t* const* planes, std::uint8_t* out) {
        const int plane_count = l_.separate ? l_.spp : 1;
        const std::size_t per_plane = l_.separate ? width_ : width_ * l_.spp;
        for (int p = 0; p < plane_count; ++p) unpack(planes[p], per_plane, p, l_.separate ? l_.spp : 1);
        if (l_.mode == Mode::F) {
            float* dst = reinterpret_cast<float*>(out);
            for (std::size_t x = 0; x < width_; ++x) std::memcpy(dst + x, &floats_[x * l_.spp], sizeof(float));
            return;
        }
        if (l_.format == SAMPLEFORMAT_IEEEFP) {
            for (std::size_t i = 0; i < floats_.size(); ++i) {
                const float v = floats_[i];
                samples_[i] = v >= 1.f ? 65535u : v > 0.f ? static_cast<std::uint32_t>(v * 65535.f + 0.5f) : 0u;
            }
        }
        pixels(out);
    }

private:
    std::uint8_t to8(std::uint32_t v) const {
        if (!table_.empty()) return table_[v];
        const std::uint32_t s = l_.invert ? max_ - v : v;
        return static_cast<std::uint8_t>((std::uint64_t(s) * 255 + max_ / 2) / max_);
    }
    // Signed samples are offset into unsigned ones (two's complement: flip the top bit).
    std::uint32_t offset(std::uint32_t v) const {
        return l_.format == SAMPLEFORMAT_INT ? v ^ (1u << (bits_ - 1)) : v;
    }
    // a* and b*: 8-bit offset values keep their scale, deeper ones are shifted down.
    std::uint8_t lab_ab(std::uint32_t v) const {
        if (l_.signed_ab) v ^= 1u << (bits_ - 1);
        if (bits_ == 8) return static_cast<std::uint8_t>(v);
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (v + 128) >> 8));
    }

    void unpack(const std::uint8_t* src, std::size_t count, int first, int stride) {
        const int bits = l_.bits;
        if (l_.format == SAMPLEFORMAT_IEEEFP) {
            float* dst = floats_.data() + first;
            for (std::size_t i = 0; i < count; ++i, dst += stride) {
                if (bits == 16) {
                    std::uint16_t h;
                    std::memcpy(&h, src + i * 2, 2);
                    *dst = half_to_float(h);
                } else if (bits == 32) {
                    std::memcpy(dst, src + i * 4, 4);
                } else {
                    double d;
                    std::memcpy(&d, src + i * 8, 8);
                    *dst = static_cast<float>(d);
                }
            }
            return;
        }
        std::uint32_t* dst = samples_.data() + first;
        switch (bits) {
            case 8:
                for (std::size_t i = 0; i < count; ++i, dst += stride) *dst = src[i];
                return;
            case 16:
                for (std::size_t i = 0; i < count; ++i, dst += stride) {
                    std::uint16_t v;
                    std::memcpy(&v, src + i * 2, 2);
                    *dst = v;
                }
                return;
            case 24:  // libtiff hands these over in host byte order
                for (std::size_t i = 0; i < count; ++i, dst += stride) {
                    const std::uint8_t* p = src + i * 3;
                    *dst = std::endian::native == std::endian::little
                               ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
                               : std::uint32_t(p[2]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[0]) << 16;
                }
                return;
            case 32:
                for (std::size_t i = 0; i < count; ++i, dst += stride) std::memcpy(dst, src + i * 4, 4);
                return;
            case 64:
                for (std::size_t i = 0; i < count; ++i, dst += stride) {
                    std::uint64_t v;
                    std::memcpy(&v, src + i * 8, 8);
                    *dst = narrow64(v);
                }
                return;
            default: {  // packed, most significant bit first, whatever the byte order
                const std::uint32_t mask = (1u << bits) - 1;
                std::size_t bit = 0;
                for (std::size_t i = 0; i < count; ++i, dst += stride, bit += std::size_t(bits)) {
                    // Gather the (at most 5) bytes holding this sample.
                    const std::size_t byte = bit >> 3;
                    const int shift = int(bit & 7);
                    const int need = (shift + bits + 7) >> 3;
                    std::uint64_t acc = 0;
                    for (int k = 0; k < need; ++k) acc = (acc << 8) | src[byte + std::size_t(k)];
                    *dst = static_cast<std::uint32_t>(acc >> (need * 8 - shift - bits)) & mask;
                }
                return;
            }
        }
    }

    // 64-bit integers: "I" saturates them to int32 (kept as its bit pattern, as a signed 32-bit
    // sample); 8-bit modes keep the top 32 bits.
    std::uint32_t narrow64(std::uint64_t v) const {
        if (l_.mode == Mode::I) {
            if (l_.format == SAMPLEFORMAT_INT) {
                const auto s = static_cast<std::int64_t>(v);
                return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::clamp<std::int64_t>(
                    s, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
            }
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0x7fffffff));
        }
        return static_cast<std::uint32_t>(v >> 32);
    }

    std::int32_t to_int(std::uint32_t v) const {
        if (l_.format == SAMPLEFORMAT_INT) {
            if (l_.bits == 64 || bits_ == 32) return static_cast<std::int32_t>(v);
            const std::uint32_t sign = 1u << (bits_ - 1);
            return static_cast<std::int32_t>((v ^ sign)) - static_cast<std::int32_t>(sign);  // sign-extend
        }
        if (l_.bits == 64) return static_cast<std::int32_t>(v);  // saturated already
        if (l_.invert) v = max_ - v;
        return static_cast<std::int32_t>(std::min<std::uint32_t>(v, 0x7fffffff));
    }

    static std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
        if (a == 0) return 0;
        return static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a));
    }

    void pixels(std::uint8_t* out) const {
        const std::uint32_t* s = samples_.data();
        const std::size_t spp = l_.spp;
        const std::size_t w = width_;
        switch (l_.mode) {
            case Mode::One:
            case Mode::L:
                for (std::size_t x = 0; x < w; ++x) out[x] = to8(offset(s[x * spp]));
                break;
            case Mode::LA:
                for (std::size_t x = 0; x < w; ++x, out += 2) {
                    const std::uint32_t* px = s + x * spp;
                    const std::uint8_t a = alpha8(px[l_.alpha]);
                    const std::uint8_t g = to8(offset(px[0]));
                    out[0] = l_.premultiplied ? unpremultiply(g, a) : g;
                    out[1] = a;
                }
                break;
            case Mode::P:
                for (std::size_t x = 0; x < w; ++x) out[x] = static_cast<std::uint8_t>(s[x * spp]);
                break;
            case Mode::RGB:
            case Mode::RGBA: {
                const bool has_alpha = l_.mode == Mode::RGBA;
                const std::size_t n = has_alpha ? 4 : 3;
                for (std::size_t x = 0; x < w; ++x, out += n) {
                    const std::uint32_t* px = s + x * spp;
                    if (l_.expand_palette) {
                        const Rgba& c = l_.colormap[px[0]];
                        out[0] = c.r;
                        out[1] = c.g;
                        out[2] = c.b;
                    } else {
                        for (int c = 0; c < 3; ++c) out[c] = to8(offset(px[c]));
                    }
                    if (has_alpha) {
                        const std::uint8_t a = alpha8(px[l_.alpha]);
                        if (l_.premultiplied) {
                            for (int c = 0; c < 3; ++c) out[c] = unpremultiply(out[c], a);
                        }
                        out[3] = a;
                    }
                }
                break;
            }
            case Mode::CMYK:
                for (std::size_t x = 0; x < w; ++x, out += 4) {
                    const std::uint32_t* px = s + x * spp;
                    for (int c = 0; c < 4; ++c) out[c] = to8(offset(px[c]));
                }
                break;
            case Mode::LAB:
                for (std::size_t x = 0; x < w; ++x, out += 3) {
                    const std::uint32_t* px = s + x * spp;
                    out[0] = to8(px[0]);
                    out[1] = lab_ab(px[1]);
                    out[2] = lab_ab(px[2]);
                }
                break;
            case Mode::I: {
                auto* dst = reinterpret_cast<std::int32_t*>(out);
                for (std::size_t x = 0; x < w; ++x) {
                    const std::int32_t v = to_int(s[x * spp]);
                    std::memcpy(dst + x, &v, 4);
                }
                break;
            }
            default: break;
        }
    }

    // The alpha sample is never inverted by min-is-white.
    std::uint8_t alpha8(std::uint32_t v) const {
        const std::uint32_t u = offset(v);
        if (!l_.invert && !table_.empty()) return table_[u];
        return static_cast<std::uint8_t>((std::uint64_t(u) * 255 + max_ / 2) / max_);
    }

    const Layout& l_;
    std::size_t width_;
    int bits_ = 8;
    std::uint32_t max_ = 255;
    std::vector<std::uint8_t> table_;
    std::vector<std::uint32_t> samples_;
    std::vector<float> floats_;
};

// A buffer of raw bytes that is not zero-filled (only the pages written are touched).
struct RawBuffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    void allocate(std::uint64_t bytes) {
        if (bytes > kMaxBufferBytes) throw Error("TIFF image is too large: its strips or tiles need too much memory");
        data.reset(new std::uint8_t[static_cast<std::size_t>(bytes)]);
        size = static_cast<std::size_t>(bytes);
    }
};

class TiffDecoder final : public FrameListDecoder {
public:
    explicit TiffDecoder(FileData data) : data_(std::move(data)) {
        stream_.data = data_->data();
        stream_.size = data_->size();
        tif_ = tiff::open(stream_, "r");
        if (!tif_) throw_damaged(stream_, "not a TIFF file");
        // Walks the chain of directories once; libtiff stops at a loop.
        count_ = static_cast<int>(std::min<tdir_t>(TIFFNumberOfDirectories(tif_.get()), 1 << 20));
        if (count_ < 1) count_ = 1;  // the first directory did load
        offsets_.push_back(TIFFCurrentDirOffset(tif_.get()));
        layout_ = analyse(tif_.get(), stream_);
        fresh_ = true;
    }
    TiffDecoder(const TiffDecoder&) = delete;
    TiffDecoder& operator=(const TiffDecoder&) = delete;

    FrameInfo frame_info() const override {
        if (!layout_) return {};
        return {layout_->width, layout_->height, layout_->mode};
    }

    std::optional<Metadata> header_metadata() override {
        Metadata info;
        read_metadata(info);
        return info;
    }

    Image decode() override {
        // Some codecs (old-style JPEG) cannot start over on a page they have read: reload it.
        if (!fresh_) go_to(frame_index());
        fresh_ = false;
        if (!layout_) throw Error("TIFF data is damaged: the page cannot be read");
        const Layout& l = *layout_;
        Image image = Image::uninitialized(l.mode, l.width, l.height);
        stream_.clear();
        if (l.rgba_image) {
            read_rgba_image(l, image);
        } else if (l.tiled) {
            read_tiles(l, image);
        } else {
            read_strips(l, image);
        }
        if (l.mode == Mode::P) {
            Palette palette;
            palette.colors = l.colormap;
            image.set_palette(std::move(palette));
        }
        read_metadata(image.info());
        return image;
    }

private:
    int frame_count() const override { return count_; }

    void enter_frame(int n) override {
        if (n == frame_index() && layout_) return;
        try {
            go_to(n);
        } catch (const Error&) {
            // Stay on the frame we were on, if it can still be read.
            try {
                go_to(frame_index());
            } catch (const Error&) {
            }
            throw;
        }
    }

    // Loads page n's directory and layout; the caller makes it the current frame.
    void go_to(int n) {
        layout_.reset();
        stream_.clear();
        if (!set_directory(n)) throw_damaged(stream_, "page " + std::to_string(n + 1) + " cannot be read");
        layout_ = analyse(tif_.get(), stream_);
        fresh_ = true;
    }

    // Loads directory n. Seeking by page number would walk the chain from the first page every
    // time (quadratic over a many-page file), so the offset of every page reached is kept and
    // the walk starts from the nearest known page before n.
    bool set_directory(int n) {
        TIFF* tif = tif_.get();
        int k = std::min(n, static_cast<int>(offsets_.size()) - 1);
        if (!TIFFSetSubDirectory(tif, offsets_[static_cast<std::size_t>(k)])) return false;
        while (k < n) {
            if (!TIFFReadDirectory(tif)) return false;
            ++k;
            if (k == static_cast<int>(offsets_.size())) offsets_.push_back(TIFFCurrentDirOffset(tif));
        }
        return true;
    }

    [[noreturn]] void fail_row(std::uint32_t y) const {
        throw_damaged(stream_, "cannot decode row " + std::to_string(y));
    }

    // Bytes of one stored row of one plane across the given number of pixels.
    static std::uint64_t plane_row_bytes(const Layout& l, std::uint64_t pixels) {
        const std::uint64_t samples = pixels * (l.separate ? 1 : l.spp);
        return (samples * l.bits + 7) / 8;
    }

    // Strips: whole strips (of every plane) at a time; straight into the image when the stored
    // rows are Plume's rows.
    void read_strips(const Layout& l, Image& image) {
        TIFF* tif = tif_.get();
        const int plane_count = l.separate ? l.spp : 1;
        const std::uint64_t stride = plane_row_bytes(l, std::uint64_t(l.width));
        const std::uint32_t height = std::uint32_t(l.height);
        if (l.direct && stride == image.row_bytes()) {
            std::uint8_t* base = image.mutable_data();
            for (std::uint32_t y0 = 0; y0 < height; y0 += l.rows_per_strip) {
                const std::uint32_t rows = std::min(l.rows_per_strip, height - y0);
                const tmsize_t want = static_cast<tmsize_t>(stride * rows);
                if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, 0), base + stride * y0, want) != want) {
                    fail_row(y0);
                }
            }
            return;
        }
        const std::uint64_t per_plane = stride * l.rows_per_strip;
        if (!l.separate && per_plane > kScanlineThreshold) {
            read_scanlines(l, image);
            return;
        }
        RawBuffer buffer;
        buffer.allocate(per_plane * plane_count);
        Converter converter(l);
        std::vector<const std::uint8_t*> planes(plane_count);
        for (std::uint32_t y0 = 0; y0 < height; y0 += l.rows_per_strip) {
            const std::uint32_t rows = std::min(l.rows_per_strip, height - y0);
            const tmsize_t want = static_cast<tmsize_t>(stride * rows);
            for (int p = 0; p < plane_count; ++p) {
                std::uint8_t* dst = buffer.data.get() + per_plane * std::size_t(p);
                const tstrip_t strip = TIFFComputeStrip(tif, y0, static_cast<tsample_t>(p));
                if (TIFFReadEncodedStrip(tif, strip, dst, want) != want) fail_row(y0);
            }
            for (std::uint32_t r = 0; r < rows; ++r) {
                for (int p = 0; p < plane_count; ++p) planes[p] = buffer.data.get() + per_plane * std::size_t(p) + stride * r;
                converter.convert(planes.data(), image.mutable_row(int(y0 + r)));
            }
        }
    }

    // Contiguous strips too large to buffer whole: one scanline at a time.
    void read_scanlines(const Layout& l, Image& image) {
        TIFF* tif = tif_.get();
        const tmsize_t scanline = TIFFScanlineSize(tif);
        if (scanline <= 0 || std::uint64_t(scanline) < plane_row_bytes(l, std::uint64_t(l.width))) {
            throw_damaged(stream_, "bad scanline size");
        }
        RawBuffer row;
        row.allocate(static_cast<std::uint64_t>(scanline));
        Converter converter(l);
        const std::uint8_t* planes[1] = {row.data.get()};
        for (std::uint32_t y = 0; y < std::uint32_t(l.height); ++y) {
            if (TIFFReadScanline(tif, row.data.get(), y, 0) < 0) fail_row(y);
            converter.convert(planes, image.mutable_row(int(y)));
        }
    }

    // Tiles: one row of tiles (of every plane) is assembled into full-width rows at a time.
    void read_tiles(const Layout& l, Image& image) {
        TIFF* tif = tif_.get();
        const int plane_count = l.separate ? l.spp : 1;
        const std::uint64_t tile_row = plane_row_bytes(l, l.tile_width);
        if ((std::uint64_t(l.tile_width) * (l.separate ? 1 : l.spp) * l.bits) % 8 != 0) {
            throw_unsupported("tiles whose rows do not end on a byte boundary");
        }
        const tmsize_t tile_size = TIFFTileSize(tif);
        if (tile_size <= 0 || std::uint64_t(tile_size) < tile_row * l.tile_height) {
            throw_damaged(stream_, "bad tile size");
        }
        const std::uint64_t stride = plane_row_bytes(l, std::uint64_t(l.width));
        const std::uint32_t band_rows = std::min<std::uint32_t>(l.tile_height, std::uint32_t(l.height));
        const std::uint64_t band_bytes = stride * band_rows;
        RawBuffer tile, band;
        tile.allocate(static_cast<std::uint64_t>(tile_size));
        band.allocate(band_bytes * plane_count);

        const bool direct = l.direct && stride == image.row_bytes();
        std::optional<Converter> converter;
        if (!direct) converter.emplace(l);
        std::vector<const std::uint8_t*> planes(plane_count);

        for (std::uint32_t y0 = 0; y0 < std::uint32_t(l.height); y0 += l.tile_height) {
            const std::uint32_t rows = std::min<std::uint32_t>(l.tile_height, std::uint32_t(l.height) - y0);
            for (int p = 0; p < plane_count; ++p) {
                std::uint8_t* band_plane = band.data.get() + band_bytes * std::size_t(p);
                for (std::uint32_t x0 = 0; x0 < std::uint32_t(l.width); x0 += l.tile_width) {
                    const ttile_t index = TIFFComputeTile(tif, x0, y0, 0, static_cast<tsample_t>(p));
                    if (TIFFReadEncodedTile(tif, index, tile.data.get(), tile_size) < 0) fail_row(y0);
                    const std::uint64_t offset = plane_row_bytes(l, x0);
                    const std::size_t n = static_cast<std::size_t>(std::min(tile_row, stride - offset));
                    for (std::uint32_t r = 0; r < rows; ++r) {
                        std::memcpy(band_plane + stride * r + offset, tile.data.get() + tile_row * r, n);
                    }
                }
            }
            for (std::uint32_t r = 0; r < rows; ++r) {
                std::uint8_t* out = image.mutable_row(int(y0 + r));
                if (direct) {
                    std::memcpy(out, band.data.get() + stride * r, image.row_bytes());
                    continue;
                }
                for (int p = 0; p < plane_count; ++p) planes[p] = band.data.get() + band_bytes * std::size_t(p) + stride * r;
                converter->convert(planes.data(), out);
            }
        }
    }

    // libtiff's RGBA conversion, a band of whole strips or tile rows at a time. The raster is
    // requested in the stored orientation, so rows come in stored order like every other path.
    void read_rgba_image(const Layout& l, Image& image) {
        TIFF* tif = tif_.get();
        char message[1024] = {};
        TIFFRGBAImage rgba;
        if (!TIFFRGBAImageBegin(&rgba, tif, 1, message)) {
            throw_unsupported(message[0] ? message : "the colour conversion cannot start");
        }
        struct End {
            TIFFRGBAImage* image;
            ~End() { TIFFRGBAImageEnd(image); }
        } end{&rgba};
        rgba.req_orientation = rgba.orientation;

        const std::uint32_t unit = std::max<std::uint32_t>(1, l.tiled ? l.tile_height : l.rows_per_strip);
        const std::uint32_t width = std::uint32_t(l.width);
        // About 16 MB of raster per band, but always whole strips or tile rows.
        const std::uint32_t want = std::max<std::uint32_t>(1, (std::uint32_t(4) << 20) / width);
        const std::uint32_t band = unit * std::max<std::uint32_t>(1, want / unit);
        const std::uint32_t band_rows = std::min<std::uint32_t>(band, std::uint32_t(l.height));
        std::vector<std::uint32_t> raster;
        if (std::uint64_t(band_rows) * width * 4 > kMaxBufferBytes) {
            throw Error("TIFF image is too large: its strips or tiles need too much memory");
        }
        raster.resize(std::size_t(band_rows) * width);

        const bool alpha = l.mode == Mode::RGBA;
        for (std::uint32_t y0 = 0; y0 < std::uint32_t(l.height); y0 += band_rows) {
            const std::uint32_t rows = std::min<std::uint32_t>(band_rows, std::uint32_t(l.height) - y0);
            rgba.row_offset = static_cast<int>(y0);
            rgba.col_offset = 0;
            if (!TIFFRGBAImageGet(&rgba, raster.data(), width, rows)) fail_row(y0);
            for (std::uint32_t r = 0; r < rows; ++r) {
                const std::uint32_t* src = raster.data() + std::size_t(r) * width;
                std::uint8_t* out = image.mutable_row(int(y0 + r));
                for (std::uint32_t x = 0; x < width; ++x) {
                    const std::uint32_t p = src[x];
                    if (alpha) {
                        // libtiff's raster holds premultiplied colour.
                        const auto a = static_cast<std::uint8_t>(TIFFGetA(p));
                        const auto un = [a](std::uint32_t c) {
                            return a == 0 ? std::uint8_t(0)
                                          : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
                        };
                        out[0] = un(TIFFGetR(p));
                        out[1] = un(TIFFGetG(p));
                        out[2] = un(TIFFGetB(p));
                        out[3] = a;
                        out += 4;
                    } else {
                        out[0] = static_cast<std::uint8_t>(TIFFGetR(p));
                        out[1] = static_cast<std::uint8_t>(TIFFGetG(p));
                        out[2] = static_cast<std::uint8_t>(TIFFGetB(p));
                        out += 3;
                    }
                }
            }
        }
    }

    void read_metadata(Metadata& info) const {
        TIFF* tif = tif_.get();
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        info[key::compression] = compression_name(compression);

        float xres = 0, yres = 0;
        std::uint16_t unit = RESUNIT_INCH;
        const bool has_x = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) != 0;
        const bool has_y = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) != 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
        if ((has_x || has_y) && unit != RESUNIT_NONE) {
            double x = shortest_double(has_x ? xres : yres);
            double y = shortest_double(has_y ? yres : xres);
            if (unit == RESUNIT_CENTIMETER) {
                x *= 2.54;
                y *= 2.54;
            }
            if (std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0) info[key::dpi] = RealPair{x, y};
        }

        std::uint16_t orientation = 0;
        if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8) {
            info[key::orientation] = std::int64_t{orientation};
        }

        std::uint32_t icc_size = 0;
        void* icc = nullptr;
        if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc && icc_size > 0) {
            const auto* p = static_cast<const std::uint8_t*>(icc);
            info[key::icc_profile] = Bytes(p, p + icc_size);
        }
        add_tiff_page_metadata(*data_, TIFFCurrentDirOffset(tif), info);  // EXIF, XMP
    }

    FileData data_;
    tiff::Stream stream_;
    tiff::Handle tif_;
    int count_ = 0;
    std::vector<toff_t> offsets_;  // offsets of the directories of pages 0, 1, ... found so far
    std::optional<Layout> layout_;
    bool fresh_ = false;  // the current page has not been decoded since it was loaded
};

}  // namespace

std::unique_ptr<Decoder> open_tiff(FileData data) { return std::make_unique<TiffDecoder>(std::move(data)); }

}  // namespace plume
