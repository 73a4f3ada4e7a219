// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "plume/error.h"
#include "plume/file.h"
#include "plume/ops.h"
#include "test_util.h"

using namespace plume;

namespace {

using Bytes8 = std::vector<std::uint8_t>;

// A one-row image of the given mode holding the given bytes.
Image row_image(Mode mode, const Bytes8& bytes) {
    // The byte count must be a multiple of the pixel size: the division rounds down, and a
    // leftover byte would be copied past the end of the image. Eight bytes of RGBA give a width of
    // 2.
    Image img(mode, static_cast<int>(bytes.size() / bytes_per_pixel(mode)), 1);
    std::memcpy(img.mutable_data(), bytes.data(), bytes.size());
    return img;
}

Bytes8 bytes_of(const Image& img) { return Bytes8(img.data(), img.data() + img.byte_size()); }

Bytes8 converted(Mode from, const Bytes8& bytes, Mode to) { return bytes_of(convert(row_image(from, bytes), to)); }

template <typename T>
Image scalar_row(Mode mode, const std::vector<T>& values) {
    Image img(mode, static_cast<int>(values.size()), 1);
    std::memcpy(img.mutable_data(), values.data(), values.size() * sizeof(T));
    return img;
}

template <typename T>
std::vector<T> scalars_of(const Image& img) {
    // Sized by the width alone while the copy takes the whole image, so this holds only for
    // one-row images whose pixel is exactly one T, which means a 4-byte type for "I" and "F".
    std::vector<T> values(img.width());
    std::memcpy(values.data(), img.data(), img.byte_size());
    return values;
}

int worst_difference(const Image& a, const Image& b) {
    int worst = 0;
    // Walks a's bytes only, so b must hold at least as many. The bytes are promoted to int before
    // the subtraction, so a negative difference is not wrapped.
    for (std::size_t i = 0; i < a.byte_size(); ++i) worst = std::max(worst, std::abs(a.data()[i] - b.data()[i]));
    return worst;
}

// Every colour of a cube from lo to hi in steps, as one "RGB" row.
Image colour_grid(int lo, int hi, int step) {
    Bytes8 bytes;
    // The end value is included only when the step lands on it. From 0 to 255 by 15 gives 18
    // levels and 5832 colours; from 64 to 192 by 16 gives 9 levels and 729 colours.
    for (int r = lo; r <= hi; r += step)
        for (int g = lo; g <= hi; g += step)
            for (int b = lo; b <= hi; b += step) bytes.insert(bytes.end(), {Bytes8::value_type(r), Bytes8::value_type(g), Bytes8::value_type(b)});
    return row_image(Mode::RGB, bytes);
}

// Red, green, blue, white, black and mid-grey, in that order. The expected lists of several tests
// follow it pixel by pixel, so a change here means changing them all.
const Bytes8 kPrimaries = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 128, 128, 128};

}  // namespace

TEST(Convert, ColourToGreyUsesRoundedLuma) {
    // With the weights 0.299, 0.587 and 0.114, red is 76.245, green 149.685 and blue 29.07, giving
    // 76, 150 and 29. Green shows that the result is rounded, since truncation would give 149.
    EXPECT_EQ(converted(Mode::RGB, kPrimaries, Mode::L), (Bytes8{76, 150, 29, 255, 0, 128}));
    // Alpha plays no part in the grey: the second pixel is fully transparent, yet 2.99 + 11.74 +
    // 3.42 = 18.15 still gives 18.
    EXPECT_EQ(converted(Mode::RGBA, {255, 0, 0, 7, 10, 20, 30, 0}, Mode::L), (Bytes8{76, 18}));
    EXPECT_EQ(converted(Mode::RGBA, {255, 0, 0, 7}, Mode::LA), (Bytes8{76, 7}));
    // 8-bit to "I" and "F" goes through the same grey value.
    EXPECT_EQ(scalars_of<std::int32_t>(convert(row_image(Mode::RGB, kPrimaries), Mode::I)),
              (std::vector<std::int32_t>{76, 150, 29, 255, 0, 128}));
    EXPECT_EQ(scalars_of<float>(convert(row_image(Mode::LA, {9, 0}), Mode::F)), (std::vector<float>{9.f}));
}

TEST(Convert, GreyOneBitAndAlphaModes) {
    // The cut lies between 127 and 128 with no dithering, and a "1" pixel is held as a whole byte,
    // 0 or 255.
    EXPECT_EQ(converted(Mode::L, {0, 127, 128, 255}, Mode::One), (Bytes8{0, 0, 255, 255}));
    EXPECT_EQ(converted(Mode::RGB, {127, 127, 127, 128, 128, 128}, Mode::One), (Bytes8{0, 255}));
    EXPECT_EQ(converted(Mode::One, {0, 255}, Mode::RGB), (Bytes8{0, 0, 0, 255, 255, 255}));
    // A source without alpha becomes opaque (255). In the other direction alpha is dropped rather
    // than blended, so {5, 9} gives 5 whatever the 9 says.
    EXPECT_EQ(converted(Mode::L, {5}, Mode::RGBA), (Bytes8{5, 5, 5, 255}));
    EXPECT_EQ(converted(Mode::L, {5}, Mode::LA), (Bytes8{5, 255}));
    EXPECT_EQ(converted(Mode::LA, {5, 9}, Mode::L), (Bytes8{5}));
    EXPECT_EQ(converted(Mode::LA, {5, 9}, Mode::RGB), (Bytes8{5, 5, 5}));
    EXPECT_EQ(converted(Mode::LA, {5, 9}, Mode::RGBA), (Bytes8{5, 5, 5, 9}));
    EXPECT_EQ(converted(Mode::RGBA, {1, 2, 3, 4}, Mode::RGB), (Bytes8{1, 2, 3}));
    EXPECT_EQ(converted(Mode::RGB, {1, 2, 3}, Mode::RGBA), (Bytes8{1, 2, 3, 255}));
}

TEST(Convert, IntegersAndFloatsClipToBytes) {
    // The values above 255 catch a plain cast to a byte, which would keep the low eight bits: 256
    // would become 0 and 70000 would become 112 instead of 255.
    const Image ints = scalar_row<std::int32_t>(Mode::I, {-5, 0, 100, 255, 256, 70000, std::numeric_limits<std::int32_t>::min()});
    EXPECT_EQ(bytes_of(convert(ints, Mode::L)), (Bytes8{0, 0, 100, 255, 255, 255, 0}));
    // 0.5 and 254.5 pin halves to rounding up, to 1 and 255, where rounding halves to even would
    // give 0 and 254. NaN has to be handled before any cast, because converting it to an integer
    // is undefined in C++; the expected byte is 0.
    const Image floats = scalar_row<float>(Mode::F, {-1.5f, 0.4f, 0.5f, 127.6f, 254.5f, 300.f, std::nanf("")});
    EXPECT_EQ(bytes_of(convert(floats, Mode::L)), (Bytes8{0, 0, 1, 128, 255, 255, 0}));
    EXPECT_EQ(bytes_of(convert(floats, Mode::RGB)).size(), 21u);
    // Byte 9 is the red of the fourth pixel, 127.6 rounded to 128.
    EXPECT_EQ(bytes_of(convert(floats, Mode::RGB))[9], 128);
    EXPECT_EQ(bytes_of(convert(ints, Mode::RGBA)), (Bytes8{0, 0, 0, 255, 0, 0, 0, 255, 100, 100, 100, 255, 255, 255, 255, 255,
                                                           255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}));
    // Between themselves the 32-bit modes keep their range.
    EXPECT_EQ(scalars_of<float>(convert(ints, Mode::F))[5], 70000.f);
    // Float to integer rounds to the nearest value: -2.6 becomes -3, where a cast would cut it to
    // -2.
    EXPECT_EQ(scalars_of<std::int32_t>(convert(scalar_row<float>(Mode::F, {-2.6f, 1e6f}), Mode::I)),
              (std::vector<std::int32_t>{-3, 1000000}));
}

// Towards CMYK, the ink common to all three colours moves into K. Grey 128 needs 127 of each, so
// it becomes {0, 0, 0, 127}, while red has no common part and keeps K at 0. Back again, the pixel
// {128, 0, 64, 128} gives 127 * 127 / 255 = 63.25, then 127, then 191 * 127 / 255 = 95.13, so {63,
// 127, 95}.
TEST(Convert, CmykIsTheNaiveInkModel) {
    EXPECT_EQ(converted(Mode::RGB, kPrimaries, Mode::CMYK),
              (Bytes8{0, 255, 255, 0, 255, 0, 255, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 127}));
    // R = (255 - C) * (255 - K) / 255, rounded.
    EXPECT_EQ(converted(Mode::CMYK, {0, 0, 0, 0, 255, 0, 0, 0, 128, 0, 64, 128, 0, 0, 0, 255}, Mode::RGB),
              (Bytes8{255, 255, 255, 0, 255, 255, 63, 127, 95, 0, 0, 0}));
    const Image grid = colour_grid(0, 255, 15);
    EXPECT_EQ(worst_difference(convert(convert(grid, Mode::CMYK), Mode::RGB), grid), 0);
}

// Chroma is centred on 128, which is why the three greys all carry {128, 128}. Red's Cr comes to
// 255.5 and must be clipped to 255 rather than wrap to 0.
TEST(Convert, YCbCrIsJpegFullRange) {
    EXPECT_EQ(converted(Mode::RGB, kPrimaries, Mode::YCbCr),
              (Bytes8{76, 85, 255, 150, 44, 21, 29, 255, 107, 255, 128, 128, 0, 128, 128, 128, 128, 128}));
    // The second pixel has Cr 100 above the centre: R = 100 + 140.2 = 240, G = 100 - 71.4 = 29 and
    // B stays 100.
    EXPECT_EQ(converted(Mode::YCbCr, {128, 128, 128, 100, 128, 228}, Mode::RGB), (Bytes8{128, 128, 128, 240, 29, 100}));
    const Image grid = colour_grid(0, 255, 15);
    // Both directions round to bytes, so a level can be lost on the way; an exact match cannot be
    // asked for here.
    EXPECT_LE(worst_difference(convert(convert(grid, Mode::YCbCr), Mode::RGB), grid), 1);
}

// L* is stored scaled from 0..100 to 0..255, and a* and b* are stored with 128 added. Red's 53.24,
// 80.09 and 67.20 thus become 136, 208 and 195, and blue's b* of -107.86 becomes 20.
TEST(Convert, LabIsCieLabOfSrgbUnderD65) {
    // Red, green and blue are L* 53.24/a* 80.09/b* 67.20, 87.73/-86.18/83.18, 32.30/79.19/-107.86;
    // mid-grey 128 is L* 53.59.
    EXPECT_EQ(converted(Mode::RGB, kPrimaries, Mode::LAB),
              (Bytes8{136, 208, 195, 224, 42, 211, 82, 207, 20, 255, 128, 128, 0, 128, 128, 137, 128, 128}));
    EXPECT_EQ(converted(Mode::LAB, {255, 128, 128, 0, 128, 128}, Mode::RGB), (Bytes8{255, 255, 255, 0, 0, 0}));
    // Eight-bit a* and b* steps are coarse near the gamut's edge; ordinary colours come back
    // within a few levels, greys almost exactly.
    const Image grid = colour_grid(64, 192, 16);
    EXPECT_LE(worst_difference(convert(convert(grid, Mode::LAB), Mode::RGB), grid), 3);
    Bytes8 ramp;
    // Each value goes in three times, making one grey RGB pixel for each of the 256 levels.
    for (int v = 0; v < 256; ++v) ramp.insert(ramp.end(), 3, static_cast<std::uint8_t>(v));
    const Image greys = row_image(Mode::RGB, ramp);
    EXPECT_LE(worst_difference(convert(convert(greys, Mode::LAB), Mode::RGB), greys), 1);
}

// The public corpus holds one picture stored as RGB, as CIE L*a*b* and as CMYK, each made by
// another program: our conversions must agree with its.
TEST(Convert, AgreesWithOtherProgramsOnACorpusPicture) {
    const auto dir = testutil::corpus_dir() / "geotiff-js-colorspaces";
    REQUIRE_CORPUS_PATH(dir / "rgb.tiff");
    const Image rgb = load((dir / "rgb.tiff").string());
    ASSERT_EQ(rgb.mode(), Mode::RGB);

    const Image lab = load((dir / "cielab.tif").string());
    // The file must arrive still in its stored mode. Had the decoder already turned it into RGB,
    // the conversion below would be a plain copy and prove nothing about LAB.
    ASSERT_EQ(lab.mode(), Mode::LAB);
    const Image from_lab = convert(lab, Mode::RGB);
    // total adds up the error for the mean; far counts the samples more than 3 levels off, so a
    // few bad pixels cannot hide in a good average.
    long total = 0, far = 0;
    for (std::size_t i = 0; i < rgb.byte_size(); ++i) {
        const int e = std::abs(from_lab.data()[i] - rgb.data()[i]);
        total += e;
        far += e > 3;
    }
    // The cast keeps the division in floating point; between integers, a mean of 1.9 would be cut
    // to 1 and pass.
    EXPECT_LT(static_cast<double>(total) / rgb.byte_size(), 1.2);
    EXPECT_LT(static_cast<double>(far) / rgb.byte_size(), 0.001) << "8-bit a*/b* are coarse only at the gamut's edge";

    const Image cmyk = load((dir / "cmyk.tif").string());
    ASSERT_EQ(cmyk.mode(), Mode::CMYK);
    EXPECT_EQ(worst_difference(convert(cmyk, Mode::RGB), rgb), 0);
}

TEST(Convert, HsvScalesHueToAByte) {
    // A full turn of 360 degrees maps to 255, so green at 120 degrees is 85 and blue at 240 is
    // 170. Greys have no hue and get hue 0 and saturation 0.
    EXPECT_EQ(converted(Mode::RGB, kPrimaries, Mode::HSV),
              (Bytes8{0, 255, 255, 85, 255, 255, 170, 255, 255, 0, 0, 255, 0, 0, 0, 0, 0, 128}));
    // Hue 255 is the full turn and so is red again, like hue 0. Hue 42 lies 42 * 6 / 255 = 0.988
    // of the way from red to yellow, giving G = 200 * 0.988 = 198. With saturation 0 the hue of 7
    // has no effect.
    EXPECT_EQ(converted(Mode::HSV, {0, 255, 255, 85, 255, 255, 170, 255, 255, 255, 255, 255, 42, 255, 200, 7, 0, 99}, Mode::RGB),
              (Bytes8{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0, 200, 198, 0, 99, 99, 99}));
    const Image grid = colour_grid(0, 255, 15);
    EXPECT_LE(worst_difference(convert(convert(grid, Mode::HSV), Mode::RGB), grid), 3);
}

TEST(Convert, PaletteGoesThroughItsColours) {
    // Index 200 lies far beyond the three-entry palettes set below, so the last pixel exercises
    // the out-of-range case.
    Image img = row_image(Mode::P, {0, 1, 2, 200});
    EXPECT_EQ(bytes_of(convert(img, Mode::RGB)), (Bytes8{0, 0, 0, 1, 1, 1, 2, 2, 2, 200, 200, 200}))
        << "no palette reads as a grey ramp";

    img.set_palette(Palette{{{255, 0, 0, 255}, {0, 0, 255, 255}, {10, 20, 30, 255}}});
    EXPECT_EQ(bytes_of(convert(img, Mode::RGB)), (Bytes8{255, 0, 0, 0, 0, 255, 10, 20, 30, 0, 0, 0}))
        << "an index past the palette's end is black";
    EXPECT_EQ(bytes_of(convert(img, Mode::L)), (Bytes8{76, 29, 18, 0}));
    EXPECT_EQ(bytes_of(convert(img, Mode::RGBA)), (Bytes8{255, 0, 0, 255, 0, 0, 255, 255, 10, 20, 30, 255, 0, 0, 0, 255}))
        << "a palette without alpha gives opaque pixels";

    // Now the entries carry their own alpha, which must reach both RGBA and LA. The index past the
    // end remains opaque black rather than transparent.
    img.set_palette(Palette{{{255, 0, 0, 255}, {0, 0, 255, 0}, {10, 20, 30, 128}}});
    EXPECT_EQ(bytes_of(convert(img, Mode::RGBA)), (Bytes8{255, 0, 0, 255, 0, 0, 255, 0, 10, 20, 30, 128, 0, 0, 0, 255}));
    EXPECT_EQ(bytes_of(convert(img, Mode::LA)), (Bytes8{76, 255, 29, 0, 18, 128, 0, 255}));
}

TEST(Convert, GreyToPaletteKeepsValuesAsIndices) {
    const Image grey = testutil::pattern_image(Mode::L, 10, 6);
    const Image pal = convert(grey, Mode::P);
    ASSERT_EQ(pal.mode(), Mode::P);
    ASSERT_NE(pal.palette(), nullptr);
    // The indices themselves must equal the grey values; a palette in another order could show the
    // same picture with different bytes.
    EXPECT_EQ(bytes_of(pal), bytes_of(grey));
    EXPECT_TRUE(convert(pal, Mode::L).same_pixels(grey));
}

TEST(Convert, ColourToPaletteUsesAnAdaptivePalette) {
    Image img = new_image(Mode::RGB, 8, 8, {200, 30, 10});
    // Fills row 3, eight RGB pixels of three bytes, with grey 90. The parentheses matter: braces
    // would make a vector of the two values 24 and 90. The picture then has just two colours, few
    // enough for a palette to hold exactly.
    std::memcpy(img.mutable_row(3), Bytes8(24, 90).data(), 24);
    const Image pal = convert(img, Mode::P);
    ASSERT_EQ(pal.mode(), Mode::P);
    EXPECT_TRUE(convert(pal, Mode::RGB).same_pixels(img));
}

TEST(Convert, EveryModeReachesTheHubsAndBack) {
    const Mode all[] = {Mode::One, Mode::L, Mode::P, Mode::RGB, Mode::RGBA, Mode::CMYK,
                        Mode::YCbCr, Mode::LAB, Mode::HSV, Mode::I, Mode::F, Mode::LA};
    for (Mode from : all) {
        Image src = testutil::pattern_image(from, 5, 3);
        src.info()["compression"] = std::string("lzw");
        src.set_format("TIFF");
        // The inner loop includes the source mode itself, so a conversion that changes nothing
        // must also keep the metadata and clear the format.
        for (Mode to : all) {
            if (to == Mode::P && from != Mode::P) continue;  // adaptive palettes are tested above
            const Image out = convert(src, to);
            EXPECT_EQ(out.mode(), to);
            EXPECT_EQ(out.width(), 5);
            EXPECT_EQ(out.height(), 3);
            EXPECT_EQ(out.info(), src.info()) << mode_name(from) << " -> " << mode_name(to);
            EXPECT_EQ(out.format(), "");
        }
    }
}

TEST(Convert, OtherPairsGoThroughRgb) {
    const Image cmyk = testutil::pattern_image(Mode::CMYK, 16, 4);
    // The pixels must be identical, not merely close, so the rounding to 8-bit RGB in the middle
    // is part of the expected result. A more direct formula would differ in places and fail.
    EXPECT_TRUE(convert(cmyk, Mode::LAB).same_pixels(convert(convert(cmyk, Mode::RGB), Mode::LAB)));
    EXPECT_TRUE(convert(cmyk, Mode::L).same_pixels(convert(convert(cmyk, Mode::RGB), Mode::L)));
    const Image la = testutil::pattern_image(Mode::LA, 16, 4);
    EXPECT_TRUE(convert(la, Mode::One).same_pixels(convert(convert(la, Mode::L), Mode::One)));
}

TEST(Convert, IdentityIsACopy) {
    Image img = testutil::pattern_image(Mode::P, 4, 4);
    img.set_format("GIF");
    const Image same = convert(img, Mode::P);
    EXPECT_TRUE(same.same_pixels(img));
    // The format is cleared even when the mode stays the same, so the result is not simply the
    // source handed back.
    EXPECT_EQ(same.format(), "");
}

TEST(Convert, EmptyImages) {
    // With no pixels to convert, the dimension that is not zero must still come through, whichever
    // of the two it is.
    EXPECT_EQ(convert(Image(Mode::CMYK, 0, 4), Mode::RGB).height(), 4);
    EXPECT_EQ(convert(Image(Mode::P, 3, 0), Mode::RGBA).width(), 3);
}
