// SPDX-License-Identifier: MIT
// Palette reduction: exact palettes for few colours, faithful adaptive palettes otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "plume/error.h"
#include "raster/ops/quantize.h"
#include "test_util.h"

using namespace plume;

namespace {

// A smooth, photo-like "RGB" image: diagonal gradients, a soft disc and a little grain.
Image photo_like(int w, int h, unsigned seed = 3) {
    // The same seed gives the same grain on each run, since the sequence of std::mt19937 is fixed
    // by the standard. The error limits further down rely on that.
    Image img(Mode::RGB, w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = img.mutable_row(y);
        for (int x = 0; x < w; ++x) {
            // The disc sits at 60% of the width and 40% of the height. For 256x192 the divisor is
            // 2457.6, so it fades to 1/e about 50 pixels from its centre.
            const double dx = x - w * 0.6, dy = y - h * 0.4;
            const double disc = std::exp(-(dx * dx + dy * dy) / (w * h * 0.05));
            // One draw per pixel, from -3 to 3, is added to the three channels alike, so the grain
            // moves them together.
            const int grain = static_cast<int>(rng() % 7) - 3;
            // Before grain red stays below 250, green below 240 and blue above 80, so the clamp
            // does not flatten any part of the picture.
            const double v[3] = {40 + 180.0 * x / w + 30 * disc, 30 + 150.0 * y / h + 60 * disc, 200 - 120.0 * (x + y) / (w + h)};
            for (int k = 0; k < 3; ++k) row[x * 3 + k] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(v[k]) + grain, 0, 255));
        }
    }
    return img;
}

// A mode without a case of its own reads as opaque grey from its first byte. That suits L; a mode
// with alpha or further bands would need its own case.
Rgba source_pixel(const Image& img, int x, int y) {
    const std::uint8_t* p = img.row(y) + static_cast<std::size_t>(x) * img.pixel_bytes();
    switch (img.mode()) {
        case Mode::RGB: return {p[0], p[1], p[2], 255};
        case Mode::RGBA: return {p[0], p[1], p[2], p[3]};
        default: return {p[0], p[0], p[0], 255};
    }
}

// p must carry a palette, because the pointer is followed unchecked.
Rgba mapped_pixel(const Image& p, int x, int y) {
    const int index = p.row(y)[x];
    EXPECT_LT(index, static_cast<int>(p.palette()->colors.size()));
    return p.palette()->colors[static_cast<std::size_t>(index)];
}

// Mean absolute difference between the averages of 8x8 blocks (what the eye sees) and the
// per-pixel root mean square error, over the colour channels.
struct Fidelity {
    // Errors of opposite sign cancel within a block here, as dithering intends, while rms counts
    // them in full.
    double block_error = 0;
    double rms = 0;
};

// Only whole 8x8 blocks count, so a remainder at the right or bottom is skipped. Both sides must
// be at least 8, or blocks stays 0 and is divided by. A 256x192 image gives 32 times 24, or 768
// blocks.
Fidelity fidelity(const Image& src, const Image& p) {
    Fidelity f;
    double sq = 0;
    int blocks = 0;
    for (int by = 0; by + 8 <= src.height(); by += 8) {
        for (int bx = 0; bx + 8 <= src.width(); bx += 8) {
            double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
            for (int y = by; y < by + 8; ++y) {
                for (int x = bx; x < bx + 8; ++x) {
                    const Rgba s = source_pixel(src, x, y), q = mapped_pixel(p, x, y);
                    const int sv[3] = {s.r, s.g, s.b}, qv[3] = {q.r, q.g, q.b};
                    for (int k = 0; k < 3; ++k) a[k] += sv[k], b[k] += qv[k], sq += (sv[k] - qv[k]) * (sv[k] - qv[k]);
                }
            }
            // a and b are sums over 64 pixels: sums that differ by 128 mean a block average that
            // is 2 levels off.
            for (int k = 0; k < 3; ++k) f.block_error += std::abs(a[k] - b[k]) / 64.0;
            ++blocks;
        }
    }
    f.block_error /= blocks * 3.0;
    f.rms = std::sqrt(sq / (blocks * 64.0 * 3.0));
    return f;
}

}  // namespace

TEST(Quantize, FewColoursGiveAnExactPalette) {
    struct Case {
        Mode mode;
        int colours;
        int max_colors;
    };
    for (const Case& c : {Case{Mode::RGB, 2, 2}, Case{Mode::RGB, 200, 256}, Case{Mode::RGB, 256, 256},
                          Case{Mode::RGBA, 16, 16}, Case{Mode::L, 256, 256}, Case{Mode::L, 7, 8}}) {
        SCOPED_TRACE(std::string(mode_name(c.mode)) + " " + std::to_string(c.colours));
        Image img(c.mode, 40, 30);
        const int bands = band_count(c.mode);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x) {
                // On 40x30 pixels these steps reach each residue of the counts in the table, even
                // of 256, so exactly c.colours different values occur. A smaller image could miss
                // some and break the palette size check.
                const int i = (x * 7 + y * 13) % c.colours;
                std::uint8_t* p = img.mutable_row(y) + x * bands;
                // The product wraps at 256, but 37 is odd, so different i below 256 stay
                // different: i = 7 gives 259, stored as 3. L depends on this, having no other band
                // to tell colours apart.
                p[0] = static_cast<std::uint8_t>(i * 37);
                if (bands >= 3) p[1] = static_cast<std::uint8_t>(i), p[2] = static_cast<std::uint8_t>(255 - i);
                if (bands == 4) p[3] = i == 0 ? 0 : 255;  // index 0 is transparent
            }
        }
        const Image q = quantize(img, c.max_colors);
        ASSERT_EQ(q.mode(), Mode::P);
        ASSERT_NE(q.palette(), nullptr);
        // The palette is not padded to the budget: 200 colours under a limit of 256 must give 200
        // entries.
        EXPECT_EQ(static_cast<int>(q.palette()->colors.size()), c.colours);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x) {
                const Rgba s = source_pixel(img, x, y), m = mapped_pixel(q, x, y);
                // For a transparent pixel only the alpha has to survive, as its colour cannot be
                // seen.
                if (s.a == 0) {
                    EXPECT_EQ(m.a, 0);
                } else {
                    ASSERT_EQ(m, s) << x << "," << y;
                }
            }
        }
    }
}

TEST(Quantize, ManyColoursKeepThePicturesLook) {
    const Image img = photo_like(256, 192);
    struct Case {
        int max_colors;
        double block_error, rms;
    };
    // The limits loosen as the budget shrinks. Block averages are held much tighter than single
    // pixels: 0.7 against 4.5 levels at 256 colours.
    for (const Case& c : {Case{256, 0.7, 4.5}, Case{64, 2.0, 8.5}, Case{16, 6.0, 16.0}}) {
        SCOPED_TRACE(c.max_colors);
        const Image q = quantize(img, c.max_colors);
        ASSERT_EQ(q.mode(), Mode::P);
        EXPECT_EQ(static_cast<int>(q.palette()->colors.size()), c.max_colors);  // the budget is used
        EXPECT_FALSE(q.palette()->has_alpha());
        const Fidelity f = fidelity(img, q);
        EXPECT_LT(f.block_error, c.block_error);
        EXPECT_LT(f.rms, c.rms);
    }
}

TEST(Quantize, RareButDistinctColourGetsItsOwnEntry) {
    // A small red square in a large blue-green gradient must not be lost to the majority.
    Image img = photo_like(200, 200);
    // The square has 36 of 40000 pixels, under 0.1%, so a choice of entries by pixel count alone
    // would pass it over.
    for (int y = 90; y < 96; ++y) {
        for (int x = 90; x < 96; ++x) {
            std::uint8_t* p = img.mutable_row(y) + x * 3;
            p[0] = 250, p[1] = 10, p[2] = 20;
        }
    }
    const Image q = quantize(img, 32);
    // The rim of the square is left out, since an error spread from neighbouring pixels would show
    // there first.
    for (int y = 91; y < 95; ++y) {
        for (int x = 91; x < 95; ++x) {
            const Rgba m = mapped_pixel(q, x, y);
            // The gradient around (93, 93) is roughly (143, 138, 144), so a tolerance of 12 cannot
            // be met by an entry made for the background.
            EXPECT_NEAR(m.r, 250, 12);
            EXPECT_NEAR(m.g, 10, 12);
            EXPECT_NEAR(m.b, 20, 12);
        }
    }
}

TEST(Quantize, TransparentPixelsShareOneTransparentEntry) {
    const Image rgb = photo_like(128, 96);
    Image img(Mode::RGBA, 128, 96);
    for (int y = 0; y < 96; ++y) {
        for (int x = 0; x < 128; ++x) {
            const std::uint8_t* s = rgb.row(y) + x * 3;
            std::uint8_t* d = img.mutable_row(y) + x * 4;
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
            d[3] = static_cast<std::uint8_t>((x / 8 + y / 8) % 4 * 60 + 10);  // 10, 70, 130, 190
        }
    }
    const Image q = quantize(img, 256);
    const Palette& pal = *q.palette();
    ASSERT_LE(pal.colors.size(), 256u);
    const auto ti = pal.transparent_index();
    ASSERT_TRUE(ti.has_value());
    int transparent_entries = 0;
    // Entries are fully transparent or fully opaque, though the source has neither alpha 0 nor
    // alpha 255. The comparison adds 1 for each transparent entry.
    for (const Rgba& c : pal.colors) {
        transparent_entries += c.a == 0;
        EXPECT_TRUE(c.a == 0 || c.a == 255);
    }
    EXPECT_EQ(transparent_entries, 1);
    for (int y = 0; y < 96; ++y) {
        for (int x = 0; x < 128; ++x) {
            // Alpha below 128 counts as transparent, so 10 and 70 go to the shared entry and 130
            // and 190 become opaque.
            const bool transparent = img.row(y)[x * 4 + 3] < 128;
            // The equality works both ways: a transparent pixel must use the entry, and a visible
            // one must not.
            ASSERT_EQ(q.row(y)[x] == *ti, transparent) << x << "," << y;
        }
    }
}

TEST(Quantize, CopiesMetadataAndRejectsWhatItCannotDo) {
    Image img = photo_like(64, 64);
    img.info()["dpi"] = RealPair{300.0, 300.0};
    img.set_format("PNG");
    const Image q = quantize(img, 100);
    EXPECT_EQ(q.info(), img.info());
    // The format names the file an image came from, so a computed image has none, although its
    // info is carried over.
    EXPECT_TRUE(q.format().empty());
    EXPECT_EQ(q.width(), 64);
    EXPECT_EQ(q.height(), 64);

    EXPECT_THROW(quantize(Image(Mode::CMYK, 4, 4)), Error);
    EXPECT_THROW(quantize(Image(Mode::F, 4, 4)), Error);
    // The budget must lie in 1 to 256, the number of values a one-byte index can take.
    EXPECT_THROW(quantize(img, 0), Error);
    EXPECT_THROW(quantize(img, 257), Error);

    // A single entry: the colour that covers the image, or the transparent one.
    const Image one = quantize(img, 1);
    ASSERT_EQ(one.palette()->colors.size(), 1u);
    EXPECT_EQ(one.palette()->colors[0].a, 255);
    // An image without pixels is no error: it gives an empty image in palette mode.
    const Image empty = quantize(Image(Mode::RGB, 0, 0));
    EXPECT_EQ(empty.mode(), Mode::P);
    EXPECT_TRUE(empty.empty());
}
