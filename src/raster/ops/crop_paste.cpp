// SPDX-License-Identifier: MIT
// Crop, new images, band split, paste through a mask, and packed RGB bytes.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster/ops/convert_rows.h"
#include "plume/error.h"
#include "plume/ops.h"
#include "raster/ops/ops_internal.h"

namespace plume {

namespace detail {

Image derived_image(const Image& source, Mode mode, int width, int height, bool zero) {
    Image out = zero ? Image(mode, width, height) : Image::uninitialized(mode, width, height);
    out.info() = source.info();
    if (mode == Mode::P && source.mode() == Mode::P && source.palette()) out.set_palette(*source.palette());
    return out;
}

}  // namespace detail

namespace {

std::string quoted(Mode mode) { return "\"" + std::string(mode_name(mode)) + "\""; }
std::string size_text(long long width, long long height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// The part of [0, size) covered by [start, start + length), as [begin, end); may be empty.
struct Span {
    int begin = 0, end = 0;
    bool empty() const { return end <= begin; }
};
Span overlap(long long start, long long length, int size) {
    const long long begin = std::max<long long>(start, 0);
    const long long end = std::min<long long>(start + length, size);
    return end <= begin ? Span{} : Span{static_cast<int>(begin), static_cast<int>(end)};
}

}  // namespace

// ---- crop ----

Image crop(const Image& image, const Box& box) {
    const long long width = std::max<long long>(0, static_cast<long long>(box.right) - box.left);
    const long long height = std::max<long long>(0, static_cast<long long>(box.lower) - box.upper);
    check_dimensions(width, height);

    const Span xs = overlap(box.left, width, image.width());
    const Span ys = overlap(box.upper, height, image.height());
    const bool inside = !xs.empty() && !ys.empty() && xs.end - xs.begin == width && ys.end - ys.begin == height;
    // Only a box reaching outside the image needs the zero fill.
    Image out = detail::derived_image(image, image.mode(), static_cast<int>(width), static_cast<int>(height), !inside);
    if (xs.empty() || ys.empty()) return out;

    const std::size_t pixel = image.pixel_bytes();
    const std::size_t span_bytes = static_cast<std::size_t>(xs.end - xs.begin) * pixel;
    const std::size_t out_x = static_cast<std::size_t>(xs.begin - box.left) * pixel;
    std::uint8_t* dst = out.mutable_data();
    for (int y = ys.begin; y < ys.end; ++y) {
        std::uint8_t* row = dst + static_cast<std::size_t>(y - box.upper) * out.row_bytes();
        std::memcpy(row + out_x, image.row(y) + static_cast<std::size_t>(xs.begin) * pixel, span_bytes);
    }
    return out;
}

// ---- new_image ----

namespace {

// One pixel's bytes for the given fill values. 8-bit bands are rounded and clipped to
// 0..255 (NaN gives 0); a "1" pixel is set by any value that rounds to non-zero.
std::array<std::uint8_t, 4> fill_pixel(Mode mode, const std::vector<double>& fill) {
    std::array<std::uint8_t, 4> bytes{};
    auto value = [&](int band) { return static_cast<std::size_t>(band) < fill.size() ? fill[band] : 0.0; };
    if (mode == Mode::I) {
        const double v = value(0);
        const double clipped = std::isnan(v) ? 0.0 : std::clamp(std::round(v), -2147483648.0, 2147483647.0);
        const auto i = static_cast<std::int32_t>(clipped);
        std::memcpy(bytes.data(), &i, 4);
    } else if (mode == Mode::F) {
        const auto f = static_cast<float>(value(0));
        std::memcpy(bytes.data(), &f, 4);
    } else {
        for (int band = 0; band < band_count(mode); ++band) {
            const double v = value(band);
            bytes[band] = std::isnan(v) ? 0 : static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
        }
        if (mode == Mode::One) bytes[0] = bytes[0] ? 255 : 0;
    }
    return bytes;
}

}  // namespace

Image new_image(Mode mode, int width, int height, const std::vector<double>& fill) {
    Image out = Image::uninitialized(mode, width, height);
    if (out.empty()) return out;
    const std::array<std::uint8_t, 4> pixel = fill_pixel(mode, fill);
    const std::size_t size = out.pixel_bytes();
    std::uint8_t* dst = out.mutable_data();

    if (std::all_of(pixel.begin(), pixel.begin() + size, [&](std::uint8_t b) { return b == pixel[0]; })) {
        std::memset(dst, pixel[0], out.byte_size());
        return out;
    }
    // Fill the first row pixel by pixel, then copy it down.
    for (int x = 0; x < width; ++x) std::memcpy(dst + static_cast<std::size_t>(x) * size, pixel.data(), size);
    for (int y = 1; y < height; ++y) std::memcpy(dst + static_cast<std::size_t>(y) * out.row_bytes(), dst, out.row_bytes());
    return out;
}

// ---- split ----

namespace {

// Deinterleaves an 8-bit image of Bands bands into Bands "L" images in one pass.
template <int Bands>
void deinterleave(const Image& image, std::vector<Image>& bands) {
    std::array<std::uint8_t*, Bands> out{};
    for (int b = 0; b < Bands; ++b) out[b] = bands[b].mutable_data();
    const std::size_t w = static_cast<std::size_t>(image.width());
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* src = image.row(y);
        const std::size_t offset = static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) {
            for (int b = 0; b < Bands; ++b) out[b][offset + x] = src[x * Bands + b];
        }
    }
}

}  // namespace

std::vector<Image> split(const Image& image) {
    const Mode mode = image.mode();
    if (mode == Mode::One || mode == Mode::L || mode == Mode::I || mode == Mode::F) return {image.copy()};

    const int count = band_count(mode);
    std::vector<Image> bands;
    for (int b = 0; b < count; ++b) {
        bands.push_back(detail::derived_image(image, Mode::L, image.width(), image.height(), false));
    }
    if (image.empty()) return bands;
    switch (count) {
        case 1: std::memcpy(bands[0].mutable_data(), image.data(), image.byte_size()); break;  // "P" indices
        case 2: deinterleave<2>(image, bands); break;
        case 3: deinterleave<3>(image, bands); break;
        case 4: deinterleave<4>(image, bands); break;
    }
    return bands;
}

// ---- paste ----

namespace {

// Blends n pixels of an 8-bit mode: d = (s*m + d*(255-m)) / 255 rounded, per band. The
// source pixel may be wider than the destination's (its extra trailing bands, an alpha the
// destination lacks, are skipped), which spares the display path a conversion. Fully opaque
// and fully clear mask values skip the arithmetic: masks are mostly made of them.
template <int Bands, int SourceBytes>
void blend_bytes(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* m, int n) {
    for (int x = 0; x < n; ++x) {
        const unsigned take = m[x];
        std::uint8_t* out = d + x * Bands;
        const std::uint8_t* in = s + x * SourceBytes;
        if (take == 255) {
            for (int b = 0; b < Bands; ++b) out[b] = in[b];
        } else if (take != 0) {
            const unsigned keep = 255u - take;
            for (int b = 0; b < Bands; ++b) {
                const unsigned v = in[b] * take + out[b] * keep + 127u;
                out[b] = static_cast<std::uint8_t>((v + 1u + (v >> 8)) >> 8);  // exact v / 255
            }
        }
    }
}

// Blends n four-byte pixels ("RGBA", "CMYK", or three bands widened to four), all four bytes
// of a pixel through its one mask value. Same arithmetic as blend_bytes, four pixels at a
// time in 16-bit lanes where the processor has them.
void blend_words(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* m, int n) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), all = _mm_set1_epi16(255), rounding = _mm_set1_epi16(127);
    const __m128i one = _mm_set1_epi16(1);
    auto blend_half = [&](__m128i src, __m128i dst, __m128i take) {
        const __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(src, take),
                                                      _mm_mullo_epi16(dst, _mm_sub_epi16(all, take))),
                                        rounding);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);  // exact v / 255
    };
    for (; x + 4 <= n; x += 4) {
        __builtin_prefetch(s + 4 * x + 1024);  // the source streams in from memory
        std::uint32_t masks;
        std::memcpy(&masks, m + x, 4);
        if (masks == 0) continue;
        auto* out = reinterpret_cast<__m128i*>(d + 4 * x);
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
        if (masks == 0xffffffffu) {
            _mm_storeu_si128(out, src);
            continue;
        }
        // Each mask byte repeated over its pixel's four bytes, then widened to 16 bits.
        __m128i take = _mm_cvtsi32_si128(static_cast<int>(masks));
        take = _mm_unpacklo_epi8(take, take);
        take = _mm_unpacklo_epi16(take, take);
        const __m128i dst = _mm_loadu_si128(out);
        const __m128i lo = blend_half(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(dst, zero), _mm_unpacklo_epi8(take, zero));
        const __m128i hi = blend_half(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(dst, zero), _mm_unpackhi_epi8(take, zero));
        _mm_storeu_si128(out, _mm_packus_epi16(lo, hi));
    }
#endif
    blend_bytes<4, 4>(d + 4 * x, s + 4 * x, m + x, n - x);
}

// Three-byte pixels to four-byte words and back. A word's fourth byte is never used: widening
// copies the next pixel's first byte there (a single move), narrowing lets the next pixel
// overwrite it; the last pixel of a run moves exactly three bytes both ways.
void widen3(const std::uint8_t* in, std::uint8_t* out, int n) {
    for (int x = 0; x < n - 1; ++x) std::memcpy(out + 4 * x, in + 3 * x, 4);
    if (n > 0) std::memcpy(out + 4 * (n - 1), in + 3 * (n - 1), 3);
}
void narrow3(const std::uint8_t* in, std::uint8_t* out, int n) {
    for (int x = 0; x < n - 1; ++x) std::memcpy(out + 3 * x, in + 4 * x, 4);
    if (n > 0) std::memcpy(out + 3 * (n - 1), in + 4 * (n - 1), 3);
}

// Blends onto three-byte pixels ("RGB" and the like) from three- or four-byte source pixels
// (an "RGBA" source onto "RGB": its alpha lands in the ignored fourth byte), in short runs
// widened to words for blend_words.
template <int SourceBytes>
void blend_three(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* m, int n) {
    constexpr int kRun = 256;
    std::uint8_t dest_words[4 * kRun] = {}, source_words[4 * kRun] = {};  // zeroed: no unset fourth bytes
    for (int x = 0; x < n; x += kRun) {
        const int count = std::min(kRun, n - x);
        const std::uint8_t* src = s + static_cast<std::size_t>(x) * SourceBytes;
        if constexpr (SourceBytes == 3) {
            widen3(src, source_words, count);
            src = source_words;
        }
        widen3(d + 3 * static_cast<std::size_t>(x), dest_words, count);
        blend_words(dest_words, src, m + x, count);
        narrow3(dest_words, d + 3 * static_cast<std::size_t>(x), count);
    }
}

// Modes whose values cannot be mixed ("1", "P"): a mask value of 128 or more takes the source.
void select_bytes(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* m, int n) {
    for (int x = 0; x < n; ++x) d[x] = m[x] >= 128 ? s[x] : d[x];
}

void blend_int(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* m, int n) {
    for (int x = 0; x < n; ++x) {
        std::int32_t sv, dv;
        std::memcpy(&sv, s + 4 * x, 4);
        std::memcpy(&dv, d + 4 * x, 4);
        const double mixed = (static_cast<double>(sv) * m[x] + static_cast<double>(dv) * (255 - m[x])) / 255.0;
        const auto v = static_cast<std::int32_t>(std::lround(mixed));
        std::memcpy(d + 4 * x, &v, 4);
    }
}

void blend_float(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* m, int n) {
    for (int x = 0; x < n; ++x) {
        float sv, dv;
        std::memcpy(&sv, s + 4 * x, 4);
        std::memcpy(&dv, d + 4 * x, 4);
        // A mask of 255 or 0 passes the value through exactly (also infinities).
        const float v = m[x] == 255 ? sv : m[x] == 0 ? dv : (sv * m[x] + dv * (255 - m[x])) / 255.f;
        std::memcpy(d + 4 * x, &v, 4);
    }
}

using BlendFn = void (*)(std::uint8_t*, const std::uint8_t*, const std::uint8_t*, int);

BlendFn blend_for(Mode mode) {
    switch (mode) {
        case Mode::One:
        case Mode::P: return select_bytes;
        case Mode::I: return blend_int;
        case Mode::F: return blend_float;
        case Mode::L: return blend_bytes<1, 1>;
        case Mode::LA: return blend_bytes<2, 2>;
        case Mode::RGBA:
        case Mode::CMYK: return blend_words;
        default: return blend_three<3>;
    }
}

// Blends straight from a source whose pixels start with the destination's bands ("RGBA"
// onto "RGB", "LA" onto "L"), or nullptr when the source must be converted first.
BlendFn direct_blend_for(Mode dest, Mode source) {
    if (dest == source) return blend_for(dest);
    if (dest == Mode::RGB && source == Mode::RGBA) return blend_three<4>;
    if (dest == Mode::L && source == Mode::LA) return blend_bytes<1, 2>;
    return nullptr;
}

// Maps colours onto the palette of a "P" destination: the nearest entry by squared RGB
// distance, remembered per colour.
class PaletteMatcher {
public:
    explicit PaletteMatcher(const Palette* palette) : tables_(palette) {
        count_ = palette ? static_cast<int>(std::min<std::size_t>(palette->colors.size(), 256)) : 256;
    }
    std::uint8_t index_of(const std::uint8_t* rgb) {
        const std::uint32_t key = rgb[0] | (rgb[1] << 8) | (rgb[2] << 16);
        auto [it, fresh] = cache_.try_emplace(key, 0);
        if (fresh) it->second = nearest(rgb);
        return it->second;
    }

private:
    std::uint8_t nearest(const std::uint8_t* rgb) const {
        int best = 0;
        long best_distance = LONG_MAX;
        for (int i = 0; i < count_; ++i) {
            std::uint8_t c[4];
            std::memcpy(c, &tables_.rgba[i], 4);
            const long dr = c[0] - rgb[0], dg = c[1] - rgb[1], db = c[2] - rgb[2];
            const long distance = dr * dr + dg * dg + db * db;
            if (distance < best_distance) best_distance = distance, best = i;
        }
        return static_cast<std::uint8_t>(best);
    }

    detail::PaletteTables tables_;
    int count_ = 0;
    std::unordered_map<std::uint32_t, std::uint8_t> cache_;
};

bool same_palette(const Palette* a, const Palette* b) {
    if (!a || !b) return a == b;
    return *a == *b;
}

void check_mask(const Image& source, const Image& mask) {
    if ((mask.mode() != Mode::L && mask.mode() != Mode::One) || mask.width() != source.width() ||
        mask.height() != source.height()) {
        throw Error("the paste mask must be an \"L\" or \"1\" image of the pasted image's size (" +
                    size_text(source.width(), source.height()) + "), not a " + quoted(mask.mode()) + " image of " +
                    size_text(mask.width(), mask.height()));
    }
}

// Supplies the source's pixels in the form the destination's blend takes, converting a
// row at a time where needed. "P" destinations get the nearest entries of their own
// palette, since converting to "P" would choose a new one.
class SourceRows {
public:
    SourceRows(const Image& source, const Image& destination) {
        if (destination.mode() == Mode::P) {
            blend_ = select_bytes;
            if (source.mode() == Mode::P && same_palette(source.palette(), destination.palette())) return;
            converter_ = std::make_unique<detail::RowConverter>(source.mode(), Mode::RGB, source.palette());
            matcher_ = std::make_unique<PaletteMatcher>(destination.palette());
            return;
        }
        if ((blend_ = direct_blend_for(destination.mode(), source.mode()))) return;
        blend_ = blend_for(destination.mode());
        converter_ = std::make_unique<detail::RowConverter>(source.mode(), destination.mode(), source.palette());
        converted_pixel_bytes_ = destination.pixel_bytes();
    }

    BlendFn blend() const { return blend_; }

    // The n source pixels at src, ready for blend(); src itself when they need no change.
    const std::uint8_t* convert(const std::uint8_t* src, int n) {
        if (!converter_) return src;
        if (matcher_) {
            rgb_.resize(static_cast<std::size_t>(n) * 3);
            scratch_.resize(static_cast<std::size_t>(n));
            converter_->convert(src, rgb_.data(), n);
            for (int x = 0; x < n; ++x) scratch_[x] = matcher_->index_of(rgb_.data() + 3 * x);
            return scratch_.data();
        }
        scratch_.resize(static_cast<std::size_t>(n) * converted_pixel_bytes_);
        converter_->convert(src, scratch_.data(), n);
        return scratch_.data();
    }

private:
    BlendFn blend_ = nullptr;
    std::unique_ptr<detail::RowConverter> converter_;
    std::unique_ptr<PaletteMatcher> matcher_;
    std::size_t converted_pixel_bytes_ = 0;
    std::vector<std::uint8_t> rgb_, scratch_;
};

}  // namespace

void paste(Image& destination, const Image& source_in, const Image& mask_in, int x, int y) {
    check_mask(source_in, mask_in);
    // Holding our own references makes the destination's pixels shared, so writing to them
    // detaches a private copy when source or mask is the destination itself.
    const Image source = source_in;
    const Image mask = mask_in;

    const Span xs = overlap(x, source.width(), destination.width());
    const Span ys = overlap(y, source.height(), destination.height());
    if (xs.empty() || ys.empty()) return;

    const int n = xs.end - xs.begin;
    const int source_x = xs.begin - x;
    SourceRows rows(source, destination);
    const BlendFn blend = rows.blend();
    const std::size_t dest_pixel = destination.pixel_bytes(), source_pixel = source.pixel_bytes();
    std::uint8_t* dst = destination.mutable_data();
    for (int dy = ys.begin; dy < ys.end; ++dy) {
        const int sy = dy - y;
        const std::uint8_t* src = rows.convert(source.row(sy) + static_cast<std::size_t>(source_x) * source_pixel, n);
        blend(dst + static_cast<std::size_t>(dy) * destination.row_bytes() + static_cast<std::size_t>(xs.begin) * dest_pixel,
              src, mask.row(sy) + source_x, n);
    }
}

// ---- rgb_bytes ----

std::vector<std::uint8_t> rgb_bytes(const Image& image) {
    if (image.mode() == Mode::RGB) return std::vector<std::uint8_t>(image.data(), image.data() + image.byte_size());
    if (image.mode() != Mode::L) {
        throw Error("packed RGB bytes can be read from an \"RGB\" or \"L\" image only, not from a " +
                    quoted(image.mode()) + " image");
    }
    std::vector<std::uint8_t> out(image.byte_size() * 3);
    detail::RowConverter to_rgb(Mode::L, Mode::RGB, nullptr);
    const std::size_t out_row = static_cast<std::size_t>(image.width()) * 3;
    for (int y = 0; y < image.height(); ++y) to_rgb.convert(image.row(y), out.data() + y * out_row, image.width());
    return out;
}

}  // namespace plume
