// SPDX-License-Identifier: MIT
// TIFF encoder on libtiff: one page, written straight to the output (which rewrites the few
// bytes libtiff patches afterwards), or into memory first when camera data is to be added.
//
// Modes: "1" (bilevel, min-is-white), "L", "LA" and "RGBA" (unassociated alpha), "P" (palette;
// palette alpha has no place in a TIFF colour map and is not written), "RGB", "CMYK",
// "LAB" (8-bit CIE L*a*b*), "I" (32-bit signed integer grey), "F" (32-bit float grey).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "raster/codecs/codec.h"
#include "raster/codecs/exif.h"
#include "plume/ops.h"
#include "raster/codecs/tiff_encode.h"
#include "raster/codecs/tiff_support.h"
#include "plume/exif.h"
#include "raster/huge_pages.h"

namespace plume {

namespace tiff {

namespace {

// Strips of about this many bytes: large enough for good compression and few strip entries,
// small enough for readers that buffer a whole strip.
constexpr std::size_t kStripBytes = std::size_t(256) << 10;

struct Setup {
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    std::uint16_t bits = 8;
    std::uint16_t spp = 1;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    bool alpha = false;
    bool direct = true;  // the image's rows are the stored rows
};

Setup setup_for(Mode mode) {
    Setup s;
    switch (mode) {
        case Mode::One:
            s.photometric = PHOTOMETRIC_MINISWHITE;
            s.bits = 1;
            s.direct = false;
            break;
        case Mode::L: break;
        case Mode::LA:
            s.spp = 2;
            s.alpha = true;
            break;
        case Mode::P: s.photometric = PHOTOMETRIC_PALETTE; break;
        case Mode::RGB:
            s.photometric = PHOTOMETRIC_RGB;
            s.spp = 3;
            break;
        case Mode::RGBA:
            s.photometric = PHOTOMETRIC_RGB;
            s.spp = 4;
            s.alpha = true;
            break;
        case Mode::CMYK:
            s.photometric = PHOTOMETRIC_SEPARATED;
            s.spp = 4;
            break;
        case Mode::LAB:
            s.photometric = PHOTOMETRIC_CIELAB;
            s.spp = 3;
            s.direct = false;  // a* and b* are stored signed
            break;
        case Mode::I:
            s.bits = 32;
            s.format = SAMPLEFORMAT_INT;
            break;
        case Mode::F:
            s.bits = 32;
            s.format = SAMPLEFORMAT_IEEEFP;
            break;
        default: throw_unsupported_mode("TIFF", mode);
    }
    return s;
}

// Deflate with the horizontal predictor, at level 1 (libtiff hands whole strips to libdeflate).
// On the 24-megapixel test photo: 0.7 s and 52.9 MB, where LZW with the predictor takes 1.1 s
// for 62 MB and LZW alone (tiffcp's usual) 1.0 s for 78 MB. Level 6 saves only 0.4 % on photos
// for 1.6 times the work (up to 30 % on flat graphics, which are small and quick anyway).
// Bilevel images use it too: Group 4 would triple the size of a dithered picture.
constexpr std::uint16_t kDefaultCompression = COMPRESSION_ADOBE_DEFLATE;
constexpr int kDeflateLevel = 1;

// Rows of an image that is not stored as is, converted into a strip buffer.
void convert_rows(const Image& image, int y0, int rows, std::uint8_t* dst, std::size_t stride) {
    const int w = image.width();
    for (int r = 0; r < rows; ++r, dst += stride) {
        const std::uint8_t* src = image.row(y0 + r);
        if (image.mode() == Mode::One) {
            // Min-is-white: a set bit is black.
            std::memset(dst, 0, stride);
            for (int x = 0; x < w; ++x) {
                if (src[x] == 0) dst[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
            }
        } else if (image.mode() == Mode::LAB) {  // a* and b* from offset to signed
            for (int x = 0; x < w; ++x) {
                dst[3 * x] = src[3 * x];
                dst[3 * x + 1] = src[3 * x + 1] ^ 0x80;
                dst[3 * x + 2] = src[3 * x + 2] ^ 0x80;
            }
        } else {  // as is, into a buffer libtiff may change
            std::memcpy(dst, src, stride);
        }
    }
}

}  // namespace

void encode(const Image& image, const SaveOptions& options, Output& out, std::optional<std::uint16_t> compression) {
    const Setup s = setup_for(image.mode());
    if (image.empty()) throw Error("cannot save an empty image");
    const std::uint16_t scheme = compression.value_or(kDefaultCompression);

    // Camera data is added to the finished file in memory; without it, the file goes straight
    // to the output as libtiff writes it. A block with a maker note comes first in the file,
    // in its own byte order, so that the maker note's offsets stay right.
    const std::optional<Bytes> exif = exif_for_writing(image, options);
    const std::optional<std::string> xmp = xmp_for_writing(image);
    const Bytes start = tiff_file_start(exif);
    const bool in_memory = exif || xmp;
    std::vector<std::uint8_t> bytes;
    Stream stream;
    if (in_memory) {
        // Room for the whole file up front (only the pages written are touched), so growing
        // never copies it: lossless compression rarely makes a file larger than its raw pixels.
        const std::size_t raw = image.byte_size();
        bytes.reserve(raw + raw / 64 + (64 << 10) + start.size());
        detail::prefer_huge_pages(bytes.data(), bytes.capacity());
        bytes.assign(start.begin(), start.end());  // libtiff writes its header over the first 8 bytes
        stream.sink = &bytes;
    } else {
        stream.out = &out;
    }
    Handle handle = open(stream, start.empty() ? "w" : start[0] == 'I' ? "wl" : "wb");
    TIFF* tif = handle.get();
    const auto fail = [&stream](const char* what) {
        throw Error(std::string("cannot write TIFF data: ") + (stream.has_error() ? stream.error : what));
    };
    if (!tif) fail("libtiff refused to start");

    const auto w = static_cast<std::uint32_t>(image.width());
    const auto h = static_cast<std::uint32_t>(image.height());
    const std::size_t stride = (std::size_t(w) * s.spp * s.bits + 7) / 8;
    const std::uint32_t rows_per_strip =
        static_cast<std::uint32_t>(std::clamp<std::size_t>(kStripBytes / stride, 1, h));

    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp) &&
              TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.format) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(orientation_of(image.info()))) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
    if (ok && s.alpha) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (ok && image.mode() == Mode::CMYK) ok = TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (ok && (scheme == COMPRESSION_LZW || scheme == COMPRESSION_ADOBE_DEFLATE || scheme == COMPRESSION_DEFLATE ||
               scheme == COMPRESSION_ZSTD || scheme == COMPRESSION_LZMA)) {
        if (s.format == SAMPLEFORMAT_IEEEFP) {
            // libtiff 4.5 writes floating-point prediction wrongly into a file of the other byte
            // order (it reads such files right).
            if (!TIFFIsByteSwapped(tif)) ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
        } else if (s.bits >= 8 && image.mode() != Mode::P) {
            ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        }
    }
    if (ok && (scheme == COMPRESSION_ADOBE_DEFLATE || scheme == COMPRESSION_DEFLATE)) {
        ok = TIFFSetField(tif, TIFFTAG_ZIPQUALITY, kDeflateLevel);
    }
    if (ok && image.mode() == Mode::P) {
        // The map has 256 entries: indices past the image's palette are black, and an image
        // without a palette reads its indices as grey levels.
        std::vector<std::uint16_t> r(256), g(256), b(256);
        const Palette* palette = image.palette();
        for (std::size_t i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(palette ? 0 : i);
            Rgba c{v, v, v, 255};
            if (palette && i < palette->colors.size()) c = palette->colors[i];
            r[i] = static_cast<std::uint16_t>(c.r * 257);
            g[i] = static_cast<std::uint16_t>(c.g * 257);
            b[i] = static_cast<std::uint16_t>(c.b * 257);
        }
        ok = TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    if (ok && options.dpi) {
        const double x = options.dpi->first, y = options.dpi->second;
        if (std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0) {
            ok = TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
                 TIFFSetField(tif, TIFFTAG_XRESOLUTION, x) && TIFFSetField(tif, TIFFTAG_YRESOLUTION, y);
        }
    }
    if (ok) {
        if (auto it = image.info().find(key::icc_profile); it != image.info().end()) {
            const Bytes* icc = std::get_if<Bytes>(&it->second);
            if (icc && !icc->empty() && icc->size() <= 0xffffffffu) {
                ok = TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc->size()), icc->data());
            }
        }
    }
    if (!ok) fail("a tag was refused");

    // libtiff turns wider samples to the file's byte order in the buffer it is given.
    const bool direct = s.direct && !(TIFFIsByteSwapped(tif) && s.bits > 8);
    std::vector<std::uint8_t> strip;
    if (!direct) strip.resize(stride * rows_per_strip);
    for (std::uint32_t y0 = 0; y0 < h; y0 += rows_per_strip) {
        const std::uint32_t rows = std::min(rows_per_strip, h - y0);
        void* data;
        if (direct) {
            // libtiff leaves the caller's data alone here: the byte order is native (or the
            // samples are bytes), and the predictor works on a copy of its own.
            data = const_cast<std::uint8_t*>(image.row(int(y0)));
        } else {
            convert_rows(image, int(y0), int(rows), strip.data(), stride);
            data = strip.data();
        }
        const tmsize_t size = static_cast<tmsize_t>(stride * rows);
        if (TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y0, 0), data, size) != size) fail("a strip was not written");
    }
    if (!TIFFWriteDirectory(tif)) fail("the directory was not written");
    handle.reset();
    if (stream.has_error()) fail("");
    if (in_memory) {
        add_metadata_to_tiff(bytes, exif, xmp);
        out.write(bytes.data(), bytes.size());
    }
}

}  // namespace tiff

void encode_tiff(const Image& image, const SaveOptions& options, Output& out) {
    // TIFF colour maps carry no alpha: a palette image with transparency is stored as RGBA so
    // that its transparent areas survive (they read back as "RGBA").
    const Palette* palette = image.palette();
    if (image.mode() == Mode::P && palette && palette->has_alpha()) {
        tiff::encode(convert(image, Mode::RGBA), options, out, std::nullopt);
        return;
    }
    tiff::encode(image, options, out, std::nullopt);
}

}  // namespace plume
