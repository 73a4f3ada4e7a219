// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plume/error.h"
#include "plume/metadata.h"
#include "plume/ops.h"
#include "test_util.h"

using namespace plume;

namespace {

using Bytes8 = std::vector<std::uint8_t>;

// Copies the whole buffer in row order, bands interleaved. Rows carry no padding, so a 3x2 "L"
// image is six bytes, and comparing two of these vectors also compares their sizes.
Bytes8 bytes_of(const Image& img) { return Bytes8(img.data(), img.data() + img.byte_size()); }

// Bytes must hold exactly width * height * bytes per pixel, in row order. The size check is
// EXPECT_EQ because a fatal ASSERT_EQ only compiles in a function returning void.
Image filled(Mode mode, int width, int height, const Bytes8& bytes) {
    Image img(mode, width, height);
    EXPECT_EQ(bytes.size(), img.byte_size());
    std::memcpy(img.mutable_data(), bytes.data(), bytes.size());
    return img;
}

// The "L" image 0, 1, 2, ... in row order.
Image counting(int width, int height) {
    // The cast comes first so that the product is computed in size_t rather than int.
    Bytes8 bytes(static_cast<std::size_t>(width) * height);
    // The first pixel is 1, so in the crops and pastes below a 0 marks a place no source pixel
    // reached. Values wrap past 255, which the small images here never reach.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
    return filled(Mode::L, width, height, bytes);
}

}  // namespace

// ---- crop ----

TEST(Crop, InsideTheImage) {
    const Image img = counting(4, 3);  // rows 1 2 3 4 / 5 6 7 8 / 9 10 11 12
    // A box is left, top, right, bottom, with right and bottom exclusive: columns 1 and 2 of rows
    // 1 and 2 give 6 7 / 10 11.
    const Image out = crop(img, {1, 1, 3, 3});
    EXPECT_EQ(out.width(), 2);
    EXPECT_EQ(bytes_of(out), (Bytes8{6, 7, 10, 11}));
}

TEST(Crop, OutsideAreasComeOutZero) {
    const Image img = counting(4, 3);
    // The box is three wide and two high. Column -1 is left of the image, row 2 supplies 9 and 10,
    // and row 3 lies below the image, so that whole row is zero.
    EXPECT_EQ(bytes_of(crop(img, {-1, 2, 2, 4})), (Bytes8{0, 9, 10, 0, 0, 0}));
    // Here row -1 is above the image, and of row 0 only column 3 exists, giving the single 4.
    EXPECT_EQ(bytes_of(crop(img, {3, -1, 5, 1})), (Bytes8{0, 0, 4, 0}));
    EXPECT_EQ(bytes_of(crop(img, {10, 10, 12, 11})), (Bytes8{0, 0}));
}

TEST(Crop, EmptyAndInvertedBoxesGiveEmptyImages) {
    const Image img = testutil::pattern_image(Mode::RGB, 8, 8);
    // In turn: no width, left past right, top past bottom, and nothing at all. None of them is an
    // error, and the mode survives.
    for (const Box& box : {Box{2, 2, 2, 6}, Box{5, 1, 3, 7}, Box{1, 6, 7, 2}, Box{0, 0, 0, 0}}) {
        const Image out = crop(img, box);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(out.mode(), Mode::RGB);
    }
    // Only the inverted axis collapses to zero; the other keeps its extent, here 7 - 1 = 6 rows
    // and below 7 - 1 = 6 columns.
    EXPECT_EQ(crop(img, Box{5, 1, 3, 7}).height(), 6);
    EXPECT_EQ(crop(img, Box{1, 6, 7, 2}).width(), 6);
}

TEST(Crop, KeepsPaletteAndMetadataButNoFormat) {
    Image img = testutil::pattern_image(Mode::P, 6, 6);
    img.info()["dpi"] = RealPair{96, 96};
    img.set_format("GIF");
    const Image out = crop(img, {1, 2, 4, 4});
    EXPECT_EQ(out.info(), img.info());
    EXPECT_EQ(out.format(), "");
    ASSERT_NE(out.palette(), nullptr);
    EXPECT_EQ(*out.palette(), *img.palette());
    // The crop starts at column 1, row 2, so its pixel (2, 1) is the original's (3, 3). "P" holds
    // one index byte per pixel, which lets the column serve as the byte offset.
    EXPECT_EQ(out.row(1)[2], img.row(3)[3]);
}

TEST(Crop, RefusesBoxesBeyondThePixelLimit) {
    // Each side fits an int, but the area is 2^40, which would wrap to 0 in 32 bits; the size
    // check has to multiply in a wider type.
    EXPECT_THROW(crop(counting(2, 2), {0, 0, 1 << 20, 1 << 20}), Error);
}

// ---- new_image ----

TEST(NewImage, FillsEachBand) {
    EXPECT_EQ(bytes_of(new_image(Mode::RGB, 2, 1, {255, 255, 255})), Bytes8(6, 255));
    EXPECT_EQ(bytes_of(new_image(Mode::RGBA, 2, 1, {1, 2})), (Bytes8{1, 2, 0, 0, 1, 2, 0, 0})) << "missing bands are 0";
    // Fill values for 8-bit bands are clamped to 0..255 and rounded: 300 becomes 255, -4 becomes 0
    // and 7.6 becomes 8.
    EXPECT_EQ(bytes_of(new_image(Mode::CMYK, 1, 2, {0, 300, -4, 7.6})), (Bytes8{0, 255, 0, 8, 0, 255, 0, 8}));
    // A "One" pixel takes a full byte, stored as 0 or 255, so a fill of 1 reads back as 255. In
    // "P" below, the fill is a palette index and is stored as given.
    EXPECT_EQ(bytes_of(new_image(Mode::One, 3, 1, {1})), Bytes8(3, 255));
    EXPECT_EQ(bytes_of(new_image(Mode::P, 3, 1, {17})), Bytes8(3, 17));
    EXPECT_EQ(bytes_of(new_image(Mode::L, 2, 2)), Bytes8(4, 0));

    std::int32_t i;
    // Pixels of "I" and "F" are four bytes, so offset 8 is the third pixel of the last row. The
    // temporary image lives until the end of the statement, long enough for memcpy to read from
    // it, and -70000 would not survive a 16-bit store.
    std::memcpy(&i, new_image(Mode::I, 3, 3, {-70000}).row(2) + 8, 4);
    EXPECT_EQ(i, -70000);
    float f;
    std::memcpy(&f, new_image(Mode::F, 3, 3, {2.5}).row(1) + 4, 4);
    EXPECT_EQ(f, 2.5f);
}

TEST(NewImage, HasNoMetadataAndChecksItsSize) {
    const Image img = new_image(Mode::RGB, 5, 5, {1, 2, 3});
    EXPECT_TRUE(img.info().empty());
    EXPECT_EQ(img.format(), "");
    // A zero side is a valid, empty image; a negative one is refused.
    EXPECT_TRUE(new_image(Mode::RGB, 0, 5, {1, 2, 3}).empty());
    EXPECT_THROW(new_image(Mode::L, -1, 5), Error);
    // 2^16 * 2^13 is 2^29 pixels, which still fits an int, so the refusal comes from the size
    // itself and not from a wrapped product.
    EXPECT_THROW(new_image(Mode::L, 1 << 16, 1 << 13), Error);
}

// ---- split ----

TEST(Split, OneImagePerBand) {
    Image img = filled(Mode::RGBA, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    img.info()["quality"] = std::int64_t{90};
    const std::vector<Image> bands = split(img);
    ASSERT_EQ(bands.size(), 4u);
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(bands[b].mode(), Mode::L);
        // With two interleaved pixels 1..4 and 5..8, band b holds b + 1 and b + 5. Each band also
        // carries the source's metadata.
        EXPECT_EQ(bytes_of(bands[b]), (Bytes8{static_cast<std::uint8_t>(b + 1), static_cast<std::uint8_t>(b + 5)}));
        EXPECT_EQ(bands[b].info(), img.info());
    }
    EXPECT_EQ(split(filled(Mode::LA, 1, 1, {9, 8})).size(), 2u);
    EXPECT_EQ(split(testutil::pattern_image(Mode::YCbCr, 3, 3)).size(), 3u);
}

TEST(Split, SingleBandModesKeepTheirKind) {
    const Image pal = testutil::pattern_image(Mode::P, 4, 4);
    // Splitting "P" yields the raw index bytes as "L" and drops the palette; no colours are looked
    // up.
    const std::vector<Image> indices = split(pal);
    ASSERT_EQ(indices.size(), 1u);
    EXPECT_EQ(indices[0].mode(), Mode::L);
    EXPECT_EQ(indices[0].palette(), nullptr);
    EXPECT_EQ(bytes_of(indices[0]), bytes_of(pal));

    for (Mode mode : {Mode::One, Mode::L, Mode::I, Mode::F}) {
        Image img = testutil::pattern_image(mode, 4, 4);
        img.set_format("TIFF");
        const std::vector<Image> bands = split(img);
        ASSERT_EQ(bands.size(), 1u);
        EXPECT_TRUE(bands[0].same_pixels(img)) << mode_name(mode);
        EXPECT_EQ(bands[0].format(), "");
    }
}

// ---- paste ----

TEST(Paste, MaskBlendsSourceOverDestination) {
    Image dest = new_image(Mode::RGB, 4, 1, {200, 100, 0});
    const Image src = new_image(Mode::RGB, 4, 1, {0, 50, 255});
    // Adding 127 before the division rounds to nearest. At mask 128 the first band is (0 * 128 +
    // 200 * 127 + 127) / 255 = 25527 / 255 = 100, and at mask 1 it is 50927 / 255 = 199.
    const Image mask = filled(Mode::L, 4, 1, {0, 255, 128, 1});
    paste(dest, src, mask);
    // (s * m + d * (255 - m) + 127) / 255 per band.
    EXPECT_EQ(bytes_of(dest), (Bytes8{200, 100, 0, 0, 50, 255, 100, 75, 128, 199, 100, 1}));
}

TEST(Paste, BlendMatchesTheFormulaOnEveryPixel) {
    // Random pixels and mask values, odd widths (vector loops and their tails), every 8-bit
    // layout the blend has a path for; an "RGBA" source onto "RGB" drops its alpha.
    const std::pair<Mode, Mode> cases[] = {{Mode::RGB, Mode::RGB}, {Mode::RGB, Mode::RGBA}, {Mode::RGBA, Mode::RGBA},
                                           {Mode::CMYK, Mode::CMYK}, {Mode::L, Mode::L},     {Mode::LA, Mode::LA},
                                           {Mode::L, Mode::LA},      {Mode::YCbCr, Mode::YCbCr}};
    for (auto [dest_mode, source_mode] : cases) {
        const Image dest_before = testutil::pattern_image(dest_mode, 301, 5, 7);
        const Image source = testutil::pattern_image(source_mode, 301, 5, 8);
        Image mask = testutil::pattern_image(Mode::L, 301, 5, 9);
        std::memset(mask.mutable_row(1), 255, 301);  // whole runs of the two extremes
        std::memset(mask.mutable_row(2), 0, 301);
        // The paste changes dest only; dest_before must keep the old pixels because the expected
        // values are computed from it.
        Image dest = dest_before;
        paste(dest, source, mask);
        // These modes use one byte per band, so the pixel size doubles as the band count. The
        // source has its own stride: for "RGBA" onto "RGB" b stops at 2 while the source steps by
        // 4, which skips alpha.
        const std::size_t bands = dest.pixel_bytes(), source_bytes = source.pixel_bytes();
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 301; ++x) {
                const unsigned m = mask.row(y)[x];
                for (std::size_t b = 0; b < bands; ++b) {
                    const unsigned s = source.row(y)[x * source_bytes + b], d = dest_before.row(y)[x * bands + b];
                    // The assertion is fatal so that a broken blend reports its first wrong pixel
                    // instead of thousands.
                    ASSERT_EQ(dest.row(y)[x * bands + b], (s * m + d * (255 - m) + 127) / 255)
                        << mode_name(source_mode) << " onto " << mode_name(dest_mode) << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(Paste, ClipsToTheDestination) {
    const Image src = counting(3, 3);  // 1..9
    const Image mask = new_image(Mode::One, 3, 3, {255});
    struct Case {
        int x, y;
        Bytes8 expected;
    };
    // The offset is where the source's top left corner lands. At (-1, -1) the source's 5 falls on
    // the destination's first pixel, leaving 5 6 / 8 9 visible. Offsets of 3 and -3 miss by
    // exactly one column, and a far offset is no error either.
    const Case cases[] = {
        {-1, -1, {5, 6, 0, 8, 9, 0, 0, 0, 0}},
        {2, 1, {0, 0, 0, 0, 0, 1, 0, 0, 4}},
        {-2, 2, {0, 0, 0, 0, 0, 0, 3, 0, 0}},
        {3, 0, Bytes8(9, 0)},
        {-3, 0, Bytes8(9, 0)},
        {0, -100000, Bytes8(9, 0)},
    };
    for (const Case& c : cases) {
        Image dest(Mode::L, 3, 3);
        paste(dest, src, mask, c.x, c.y);
        EXPECT_EQ(bytes_of(dest), c.expected) << c.x << "," << c.y;
    }
}

TEST(Paste, ConvertsTheSourceToTheDestinationMode) {
    Image dest(Mode::L, 2, 1);
    // Pure red becomes grey 0.299 * 255 = 76.2, stored as 76. The conversion happens before the
    // blend.
    paste(dest, new_image(Mode::RGB, 2, 1, {255, 0, 0}), new_image(Mode::L, 2, 1, {255}));
    EXPECT_EQ(bytes_of(dest), (Bytes8{76, 76}));

    Image cmyk(Mode::CMYK, 1, 1);
    // White grey means no ink, so all four "CMYK" bands are 0.
    paste(cmyk, new_image(Mode::L, 1, 1, {255}), new_image(Mode::L, 1, 1, {255}));
    EXPECT_EQ(bytes_of(cmyk), (Bytes8{0, 0, 0, 0}));
}

TEST(Paste, CompositesRgbaOverWhite) {
    // Alpha 0 keeps the white, 255 takes the source, and 128 with black gives (0 * 128 + 255 * 127
    // + 127) / 255 = 127.
    const Image rgba = filled(Mode::RGBA, 3, 1, {10, 20, 30, 0, 10, 20, 30, 255, 0, 0, 0, 128});
    Image white = new_image(Mode::RGB, 3, 1, {255, 255, 255});
    paste(white, rgba, split(rgba)[3]);
    EXPECT_EQ(bytes_of(white), (Bytes8{255, 255, 255, 10, 20, 30, 127, 127, 127}));

    // Same answer as converting to "RGB" first: the alpha band plays no part except as mask.
    const Image big = testutil::pattern_image(Mode::RGBA, 37, 21);
    // The 37x21 source at (2, 3) ends at column 39 and row 24, so some white stays on every side
    // and the comparison also covers pixels outside the paste.
    Image a = new_image(Mode::RGB, 40, 25, {255, 255, 255});
    Image b = a;
    paste(a, big, split(big)[3], 2, 3);
    paste(b, convert(big, Mode::RGB), split(big)[3], 2, 3);
    EXPECT_TRUE(a.same_pixels(b));
}

TEST(Paste, OneBitAndPaletteTakeTheSourceFromHalfMaskUp) {
    Image ones(Mode::One, 3, 1);
    // These modes cannot hold a mixture, so the mask acts as a switch: 127 keeps the destination
    // and 128 takes the source.
    paste(ones, new_image(Mode::One, 3, 1, {1}), filled(Mode::L, 3, 1, {127, 128, 255}));
    EXPECT_EQ(bytes_of(ones), (Bytes8{0, 255, 255}));

    const Palette palette{{{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 250, 255}}};
    Image dest(Mode::P, 3, 1);
    dest.set_palette(palette);
    Image src = filled(Mode::P, 3, 1, {1, 2, 1});
    src.set_palette(palette);
    // Blending indices would name unrelated colours, so they are copied whole: 255 and 200 pass,
    // 100 leaves the destination's index 0.
    paste(dest, src, filled(Mode::L, 3, 1, {255, 200, 100}));
    EXPECT_EQ(bytes_of(dest), (Bytes8{1, 2, 0}));

    // Colours from elsewhere take the nearest entry of the destination's palette.
    paste(dest, filled(Mode::RGB, 3, 1, {10, 0, 240, 240, 10, 10, 5, 5, 5}), new_image(Mode::L, 3, 1, {255}));
    // Near blue maps to entry 2, near red to 1 and near black to 0. The palette itself is not
    // extended or changed.
    EXPECT_EQ(bytes_of(dest), (Bytes8{2, 1, 0}));
    EXPECT_EQ(*dest.palette(), palette);
}

TEST(Paste, IntegerAndFloatBlendInTheirOwnPrecision) {
    Image ints = new_image(Mode::I, 2, 1, {-1000});
    paste(ints, new_image(Mode::I, 2, 1, {100000}), filled(Mode::L, 2, 1, {51, 255}));
    std::int32_t i[2];
    std::memcpy(i, ints.data(), 8);
    EXPECT_EQ(i[0], 19200);  // (100000 * 51 - 1000 * 204) / 255
    EXPECT_EQ(i[1], 100000);

    Image floats = new_image(Mode::F, 1, 1, {1.0});
    // Mask 51 is one fifth of 255, so the result is 256 * 0.2 + 1 * 0.8 = 52, with no rounding to
    // a whole number on the way.
    paste(floats, new_image(Mode::F, 1, 1, {256.0}), new_image(Mode::L, 1, 1, {51}));
    float f;
    std::memcpy(&f, floats.data(), 4);
    EXPECT_FLOAT_EQ(f, 52.0f);
}

TEST(Paste, LeavesDestinationMetadataAndCopiesAlone) {
    Image dest = new_image(Mode::RGB, 4, 4, {1, 2, 3});
    dest.info()["dpi"] = RealPair{72, 72};
    dest.set_format("PNG");
    const Image before = dest;
    Image src = new_image(Mode::RGB, 2, 2, {9, 9, 9});
    src.info()["quality"] = std::int64_t{50};
    paste(dest, src, new_image(Mode::L, 2, 2, {255}), 1, 1);
    EXPECT_EQ(dest.info(), before.info());
    EXPECT_EQ(dest.format(), "PNG");
    // Byte 3 of row 1 is the first band of pixel (1, 1), the first pixel the paste covers.
    EXPECT_EQ(dest.row(1)[3], 9);
    EXPECT_EQ(before.row(1)[3], 1) << "a copy taken before the paste keeps its pixels";
}

TEST(Paste, OntoItself) {
    Image img = counting(3, 1);
    // The source must be read as it was before the paste. Copying left to right in place would
    // read pixels already overwritten and give 1 1 1 instead of 1 1 2.
    paste(img, img, new_image(Mode::L, 3, 1, {255}), 1, 0);
    EXPECT_EQ(bytes_of(img), (Bytes8{1, 1, 2}));
}

TEST(Paste, RefusesAMaskOfTheWrongKindOrSize) {
    Image dest(Mode::RGB, 4, 4);
    const Image src(Mode::RGB, 2, 2);
    // A mask must match the source's size, not the destination's, and be "L" or "One"; an "RGBA"
    // image is not accepted for its alpha.
    EXPECT_THROW(paste(dest, src, Image(Mode::L, 3, 2)), Error);
    EXPECT_THROW(paste(dest, src, Image(Mode::RGBA, 2, 2)), Error);
    EXPECT_THROW(paste(dest, src, Image(Mode::L, 3, 3), 50, 50), Error) << "checked even when nothing lands";
    EXPECT_THROW(paste(dest, src, Image(Mode::I, 2, 2)), Error);
}

// ---- flatten ----

// Transparent pixels take the background, opaque ones keep their colour, partial ones blend
// (rounded); "P" counts its palette's alpha. The result is a new "RGB" image.
TEST(Flatten, LaysAlphaOntoTheBackground) {
    Image palette = filled(Mode::P, 3, 1, {0, 1, 2});
    palette.set_palette(Palette{{{10, 20, 30, 255}, {0, 0, 0, 0}, {200, 100, 50, 128}}});
    Image opaque_palette = filled(Mode::P, 2, 1, {1, 0});
    opaque_palette.set_palette(Palette{{{1, 2, 3, 255}, {4, 5, 6, 255}}});
    // For "LA", grey 200 at alpha 128 over blue gives (200 * 128 + 255 * 127) / 255 = 227 in the
    // blue band. The first "P" case has a background with alpha 0 and still gets plain black: only
    // the background's colour counts.
    const struct {
        const char* name;
        Image image;
        Rgba background;
        Bytes8 want;
    } cases[] = {
        {"RGBA", filled(Mode::RGBA, 3, 1, {9, 9, 9, 0, 10, 20, 30, 255, 200, 100, 50, 128}), {0, 0, 0, 255},
         {0, 0, 0, 10, 20, 30, 100, 50, 25}},
        {"LA", filled(Mode::LA, 3, 1, {50, 0, 50, 255, 200, 128}), {0, 0, 255, 255},
         {0, 0, 255, 50, 50, 50, 100, 100, 227}},
        {"P with transparency", palette, {0, 0, 0, 0}, {10, 20, 30, 0, 0, 0, 100, 50, 25}},
        {"P without", opaque_palette, {255, 255, 255, 255}, {4, 5, 6, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        Image source = c.image;
        source.info()[key::dpi] = RealPair{300, 300};
        source.set_format("PNG");
        // Metadata and format are set on the source beforehand to show that neither reaches the
        // flattened image.
        const Image flat = flatten(source, c.background);
        EXPECT_EQ(flat.mode(), Mode::RGB) << c.name;
        EXPECT_EQ(bytes_of(flat), c.want) << c.name;
        EXPECT_TRUE(flat.info().empty()) << c.name;
        EXPECT_EQ(flat.format(), "") << c.name;
    }
}

TEST(Flatten, LeavesModesWithoutAlphaAsTheyAre) {
    for (Mode mode : {Mode::RGB, Mode::L, Mode::CMYK, Mode::One, Mode::I}) {
        Image image = testutil::pattern_image(mode, 7, 5);
        image.info()[key::dpi] = RealPair{300, 300};
        image.set_format("TIFF");
        // Without alpha the input comes back in its own mode with metadata and format kept, so a
        // caller cannot count on "RGB" from flatten. "CMYK" has four bands, but the fourth is not
        // alpha.
        const Image same = flatten(image, {0, 0, 0, 255});
        EXPECT_EQ(same.mode(), mode) << mode_name(mode);
        EXPECT_TRUE(same.same_pixels(image)) << mode_name(mode);
        EXPECT_EQ(same.info(), image.info()) << mode_name(mode);
        EXPECT_EQ(same.format(), "TIFF") << mode_name(mode);
    }
}

// ---- rgb_bytes ----

TEST(RgbBytes, RgbAndGreyOnly) {
    const Image rgb = testutil::pattern_image(Mode::RGB, 5, 3);
    EXPECT_EQ(rgb_bytes(rgb), bytes_of(rgb));
    EXPECT_EQ(rgb_bytes(filled(Mode::L, 2, 1, {7, 200})), (Bytes8{7, 7, 7, 200, 200, 200}));
    EXPECT_TRUE(rgb_bytes(Image(Mode::L, 0, 3)).empty());
    // Other modes are refused rather than converted, so the caller has to convert first.
    for (Mode mode : {Mode::RGBA, Mode::P, Mode::One, Mode::LA, Mode::I}) {
        EXPECT_THROW(rgb_bytes(Image(mode, 2, 2)), Error) << mode_name(mode);
    }
}
