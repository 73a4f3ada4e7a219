// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <vector>

#include "plume/error.h"
#include "plume/ops.h"
#include "plume/parallel.h"
#include "raster/ops/resize_avx2.h"
#include "test_util.h"

using namespace plume;

namespace {

// Band value c of pixel (x, y), whatever the storage.
double sample(const Image& img, int x, int y, int c) {
    const std::uint8_t* p = img.row(y) + static_cast<std::size_t>(x) * img.pixel_bytes();
    if (img.mode() == Mode::I) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if (img.mode() == Mode::F) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    return p[c];
}

void set_sample(Image& img, int x, int y, int c, double value) {
    std::uint8_t* p = img.mutable_row(y) + static_cast<std::size_t>(x) * img.pixel_bytes();
    if (img.mode() == Mode::I) {
        // The casts in this function cut towards zero rather than round, so 127.5 is stored as 127
        // in a byte. For byte modes the value must lie within 0 to 255.
        const auto v = static_cast<std::int32_t>(value);
        std::memcpy(p, &v, 4);
    } else if (img.mode() == Mode::F) {
        const auto v = static_cast<float>(value);
        std::memcpy(p, &v, 4);
    } else {
        p[c] = static_cast<std::uint8_t>(value);
    }
}

template <class F>
Image make(Mode mode, int w, int h, F value) {
    // The callback gets x, y and the band and returns the value to store, so a test picture is one
    // formula. It runs once per band, alpha included.
    Image img(mode, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < band_count(mode); ++c) set_sample(img, x, y, c, value(x, y, c));
    return img;
}

// Smooth texture with grain, away from 0 and 255 so clipping does not bias averages.
double texture(int x, int y, int c) {
    // The wave spans 78 to 178 and the grain adds -5 to 5, which keeps the values within 73 to
    // 183.
    return std::round(128 + 50 * std::sin(0.37 * x + c) * std::cos(0.23 * y) + ((x * 7 + y * 13 + c * 5) % 11) - 5);
}

// Independent double-precision Lanczos-3 reference: the (source index, weight) taps of output o.
std::vector<std::pair<int, double>> reference_weights(int src, int dst, int o) {
    // When shrinking, the kernel is widened by the scale so that it averages the source pixels it
    // covers; when enlarging, it keeps its own width.
    const double scale = static_cast<double>(src) / dst, stretch = std::max(scale, 1.0);
    // Maps pixel centres onto each other. From 4 pixels to 2 the scale is 2, so output 0 is
    // centred at 0.5, midway between source pixels 0 and 1.
    const double centre = (o + 0.5) * scale - 0.5;
    auto kernel = [](double x) {
        auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t); };
        // Lanczos-3 is a sinc windowed by a wider sinc and is zero from 3 outwards. The guard at t
        // == 0 above avoids 0 / 0 in the centre.
        return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
    };
    std::vector<std::pair<int, double>> taps;
    double sum = 0;
    // The range is rounded outwards; taps past the kernel's reach just get weight 0. In the 4 to 2
    // example it runs from -6 to 7.
    for (int j = static_cast<int>(std::floor(centre - 3 * stretch)); j <= std::ceil(centre + 3 * stretch); ++j) {
        const double k = kernel((j - centre) / stretch);
        // Positions outside the image fall on the nearest edge pixel, so one index can occur in
        // several taps. In the example -6 to 0 all read pixel 0.
        taps.emplace_back(std::clamp(j, 0, src - 1), k);
        sum += k;
    }
    // Sampled kernel values do not add up to exactly 1. Dividing by their sum keeps a flat area
    // flat.
    for (auto& tap : taps) tap.second /= sum;
    return taps;
}

// Reference resize of an 8-bit image; alpha modes premultiplied. Returns band values as doubles.
std::vector<double> reference_resize(const Image& src, int w, int h) {
    const int bands = band_count(src.mode());
    const bool alpha = src.mode() == Mode::RGBA || src.mode() == Mode::LA;
    std::vector<std::vector<std::pair<int, double>>> wx(w);
    // The horizontal taps are the same for each row, so they are worked out once.
    for (int x = 0; x < w; ++x) wx[x] = reference_weights(src.width(), w, x);
    // Source samples as doubles, premultiplied.
    std::vector<double> in(static_cast<std::size_t>(src.width()) * src.height() * bands);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            double* px = &in[(static_cast<std::size_t>(y) * src.width() + x) * bands];
            for (int c = 0; c < bands; ++c) px[c] = sample(src, x, y, c);
            // Weighting colour by alpha keeps the colour of invisible pixels out of the sums.
            if (alpha)
                for (int c = 0; c < bands - 1; ++c) px[c] *= px[bands - 1] / 255.0;
        }
    std::vector<double> out(static_cast<std::size_t>(w) * h * bands);
    for (int y = 0; y < h; ++y) {
        const auto wy = reference_weights(src.height(), h, y);
        for (int x = 0; x < w; ++x) {
            // Each output pixel is summed directly over both axes in doubles, so there is no
            // rounding between passes for the tested code to be compared against.
            std::vector<double> acc(bands, 0.0);
            for (auto [sy, fy] : wy)
                for (auto [sx, fx] : wx[x]) {
                    const double* px = &in[(static_cast<std::size_t>(sy) * src.width() + sx) * bands];
                    for (int c = 0; c < bands; ++c) acc[c] += fy * fx * px[c];
                }
            if (alpha) {
                const double a = std::clamp(acc[bands - 1], 0.0, 255.0);
                // Undoes the weighting: a colour of 200 at alpha 51 is summed as 40, and 40 * 255
                // / 51 is 200 again. Where alpha rounds to 0 the colour is set to 0, which also
                // avoids dividing by 0.
                for (int c = 0; c < bands - 1; ++c) acc[c] = std::round(a) == 0 ? 0 : acc[c] * 255 / a;
            }
            // Values are left unclamped, so they may lie below 0 or above 255; the tests clamp
            // them before comparing.
            for (int c = 0; c < bands; ++c) out[(static_cast<std::size_t>(y) * w + x) * bands + c] = acc[c];
        }
    }
    return out;
}

// Runs `body` with the AVX2 kernels (where the processor has them) and with the SSE2 ones.
template <class Body>
void for_each_kernel_set(Body body) {
    bool& avx2 = resize_detail::avx2_enabled();
    const bool saved = avx2;
    // The first round keeps the setting as found, the second turns AVX2 off.
    for (bool use : {saved, false}) {
        avx2 = use;
        SCOPED_TRACE(use ? "AVX2 kernels" : "SSE2 kernels");
        body();
        // With AVX2 already off, the second round would only repeat the first.
        if (!saved) break;
    }
    // An ASSERT inside body returns from the body alone, so this line still runs and later tests
    // find the switch as it was.
    avx2 = saved;
}

struct Case {
    Mode mode;
    int src_w, src_h, dst_w, dst_h;
};

std::string describe(const Case& c) {
    return std::string(mode_name(c.mode)) + " " + std::to_string(c.src_w) + "x" + std::to_string(c.src_h) + " -> " +
           std::to_string(c.dst_w) + "x" + std::to_string(c.dst_h);
}

}  // namespace

// Reductions, enlargements, mixed, odd widths (vector tails), a very wide image and reductions
// beyond 32x (the float path), against the double-precision reference.
TEST(Resize, MatchesReferenceLanczos) {
    const Case cases[] = {
        {Mode::L, 53, 41, 26, 20},     {Mode::L, 19, 13, 61, 47},   {Mode::RGB, 64, 48, 32, 24},
        {Mode::RGB, 37, 29, 13, 71},   {Mode::RGB, 17, 11, 60, 40}, {Mode::CMYK, 45, 33, 20, 50},
        {Mode::YCbCr, 40, 30, 23, 17}, {Mode::L, 400, 9, 5, 7},     {Mode::RGB, 12007, 30, 5003, 12},
        {Mode::RGB, 330, 6, 4, 9},
    };
    for_each_kernel_set([&] {
        for (const Case& c : cases) {
            const Image src =
                make(c.mode, c.src_w, c.src_h, [](int x, int y, int b) { return (x * 37 + y * 91 + b * 50) % 256; });
            const Image out = resize(src, c.dst_w, c.dst_h);
            // A wrong size or mode stops here, before the loops read pixels by the expected size.
            ASSERT_EQ(out.width(), c.dst_w);
            ASSERT_EQ(out.height(), c.dst_h);
            ASSERT_EQ(out.mode(), c.mode);
            const std::vector<double> ref = reference_resize(src, c.dst_w, c.dst_h);
            const int bands = band_count(c.mode);
            double worst = 0;
            for (int y = 0; y < c.dst_h; ++y)
                for (int x = 0; x < c.dst_w; ++x)
                    for (int b = 0; b < bands; ++b) {
                        // Lanczos overshoots beyond 0 and 255, while a byte stops there, so the
                        // reference is clamped before it is compared.
                        const double want =
                            std::clamp(ref[(static_cast<std::size_t>(y) * c.dst_w + x) * bands + b], 0.0, 255.0);
                        worst = std::max(worst, std::abs(sample(out, x, y, b) - want));
                    }
            // Only the largest error of a case is reported, rather than one failure for each pixel
            // that is off.
            EXPECT_LE(worst, 1.0) << describe(c);
        }
    });
}

TEST(Resize, PremultipliedAlphaMatchesReference) {
    const Case cases[] = {{Mode::RGBA, 45, 37, 22, 18},
                          {Mode::RGBA, 15, 13, 41, 29},
                          {Mode::LA, 39, 27, 17, 50},
                          {Mode::RGBA, 300, 7, 3, 5},
                          {Mode::RGBA, 6007, 30, 2500, 12}};
    for_each_kernel_set([&] {
        for (const Case& c : cases) {
            const int bands = band_count(c.mode);
            const Image src = make(c.mode, c.src_w, c.src_h, [&](int x, int y, int b) {
                // Alpha comes in tiles 3 wide and 4 high with 0, 127 and 255, as 127.5 is cut when
                // stored, so edges between visible and invisible areas are frequent.
                return b == bands - 1 ? ((x / 3 + y / 4) % 3) * 127.5 : (x * 37 + y * 91 + b * 50) % 256;
            });
            const Image out = resize(src, c.dst_w, c.dst_h);
            const std::vector<double> ref = reference_resize(src, c.dst_w, c.dst_h);
            for (int y = 0; y < c.dst_h; ++y)
                for (int x = 0; x < c.dst_w; ++x) {
                    const double* want = &ref[(static_cast<std::size_t>(y) * c.dst_w + x) * bands];
                    const double alpha = std::clamp(want[bands - 1], 0.0, 255.0);
                    ASSERT_NEAR(sample(out, x, y, bands - 1), alpha, 1.0) << describe(c);
                    // Colours of nearly transparent pixels are ill-conditioned (divided by a tiny alpha).
                    if (alpha < 16) continue;
                    // The tolerance is half a level wider than for modes without alpha, since
                    // colour is multiplied by alpha and divided by it again.
                    for (int b = 0; b < bands - 1; ++b)
                        ASSERT_NEAR(sample(out, x, y, b), std::clamp(want[b], 0.0, 255.0), 1.5)
                            << describe(c) << " at " << x << "," << y;
                }
        }
    });
}

// The plain C++ kernels (what runs without SSE2) give the same bytes as the vector ones: sharp
// edges overshoot into saturation, alphas run through 0, partial and 255, widths leave vector
// tails, and both pass orders occur.
TEST(Resize, PlainKernelsGiveTheVectorKernelsBytes) {
    const Case cases[] = {
        {Mode::L, 131, 57, 40, 23},   {Mode::L, 29, 17, 97, 61},      {Mode::LA, 77, 45, 31, 20},
        {Mode::LA, 21, 19, 70, 53},   {Mode::RGB, 150, 40, 47, 90},   {Mode::RGB, 33, 27, 101, 13},
        {Mode::RGBA, 123, 61, 45, 29}, {Mode::RGBA, 19, 23, 83, 67},  {Mode::CMYK, 70, 31, 23, 40},
        {Mode::I, 45, 33, 20, 70},    {Mode::F, 40, 30, 90, 11},
    };
    bool& simd = resize_detail::simd_enabled();
    const bool saved = simd;
    for (const Case& c : cases) {
        const int bands = band_count(c.mode);
        const Image src = make(c.mode, c.src_w, c.src_h, [&](int x, int y, int b) {
            const bool alpha = (c.mode == Mode::LA || c.mode == Mode::RGBA) && b == bands - 1;
            // Alpha tiles take the values 0, 85, 170 and 255.
            return alpha ? ((x / 4 + y / 3) % 4) * 85.0 : (x * 37 + y * 91 + b * 50) % 256;
        });
        // The plain result is made once per case and then serves as the yardstick for each set of
        // vector kernels.
        simd = false;
        const Image plain = resize(src, c.dst_w, c.dst_h);
        // The switch must be back before the loop below, or the plain kernels would be compared
        // with themselves.
        simd = saved;
        for_each_kernel_set([&] {
            const Image vector = resize(src, c.dst_w, c.dst_h);
            // Equal sizes are required first, as memcmp reads the same number of bytes from both
            // images.
            ASSERT_EQ(vector.byte_size(), plain.byte_size()) << describe(c);
            EXPECT_EQ(std::memcmp(vector.data(), plain.data(), plain.byte_size()), 0) << describe(c);
        });
    }
    simd = saved;
}

TEST(Resize, FlatImageStaysExactlyFlat) {
    struct Flat {
        Mode mode;
        std::vector<double> value;
    };
    // Low alpha is the hard case. 250 at alpha 5 is about 4.9 when premultiplied; rounded to 5 it
    // would come back as 255, so the path must keep fractions. The value 2000000000 lies close to
    // the top of 32 bits, where a careless sum would overflow.
    const Flat flats[] = {{Mode::L, {77}},
                          {Mode::RGB, {201, 99, 3}},
                          {Mode::RGBA, {201, 99, 3, 77}},
                          {Mode::RGBA, {250, 0, 17, 5}},
                          {Mode::LA, {33, 200}},
                          {Mode::CMYK, {0, 255, 128, 1}},
                          {Mode::I, {-123456}},
                          {Mode::I, {2000000000}},
                          {Mode::F, {0.375}},
                          {Mode::F, {-1e-3}}};
    // From 41x29 these sizes shrink both ways, enlarge both ways, and shrink across while
    // enlarging down; the last two leave one row.
    const int sizes[][2] = {{20, 13}, {97, 64}, {3, 140}, {1, 1}, {2, 1}};
    for (const Flat& f : flats) {
        const Image src = make(f.mode, 41, 29, [&](int, int, int b) { return f.value[b]; });
        for (const auto& size : sizes) {
            const Image out = resize(src, size[0], size[1]);
            // Equality is exact. The expected value goes through float because -1e-3 has no exact
            // form and F stores the nearest float; the whole numbers in the table survive the cast
            // unchanged.
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x)
                    for (int b = 0; b < band_count(f.mode); ++b)
                        ASSERT_EQ(sample(out, x, y, b), static_cast<float>(f.value[b]))
                            << mode_name(f.mode) << " to " << size[0] << "x" << size[1] << " at " << x << "," << y;
        }
    }
}

TEST(Resize, KeepsTheMeanOfATexture) {
    for (Mode mode : {Mode::L, Mode::RGB, Mode::RGBA, Mode::F}) {
        // RGBA is made opaque here, so weighting by alpha cannot shift the colour averages.
        const Image src = make(
            mode, 120, 90, [&](int x, int y, int b) { return mode == Mode::RGBA && b == 3 ? 255 : texture(x, y, b); });
        for (auto [w, h] : {std::pair{60, 45}, {37, 29}, {251, 170}, {11, 200}}) {
            const Image out = resize(src, w, h);
            // Bands are averaged separately, so a drift up in one cannot hide a drift down in
            // another.
            for (int b = 0; b < band_count(mode); ++b) {
                double a = 0, z = 0;
                for (int y = 0; y < src.height(); ++y)
                    for (int x = 0; x < src.width(); ++x) a += sample(src, x, y, b);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) z += sample(out, x, y, b);
                EXPECT_NEAR(z / (w * h), a / (src.width() * src.height()), 1.0)
                    << mode_name(mode) << " " << w << "x" << h;
            }
        }
    }
}

// A fully transparent area's colour must not leak into visible pixels.
TEST(Resize, TransparentColourDoesNotBleed) {
    // The visible half has no red, so red in the result can only come from the invisible half.
    const Image rgba = make(Mode::RGBA, 40, 30, [](int x, int, int b) {
        if (x < 20) return b == 0 ? 255.0 : 0.0;  // invisible red
        return b == 1 || b == 3 ? 255.0 : 0.0;    // opaque green
    });
    // The same trap in grey: white at alpha 0 beside opaque black.
    const Image la = make(Mode::LA, 40, 30,
                          [](int x, int, int b) { return x < 20 ? (b == 0 ? 255.0 : 0.0) : (b == 0 ? 0.0 : 255.0); });
    for (auto [w, h] : {std::pair{17, 13}, {123, 77}, {40, 7}}) {
        const Image a = resize(rgba, w, h);
        const Image b = resize(la, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Exactly 0 is required, not merely a small value, at each pixel including those
                // along the border.
                ASSERT_EQ(sample(a, x, y, 0), 0) << x << "," << y;
                ASSERT_EQ(sample(a, x, y, 2), 0);
                // A pixel that ends up fully transparent has to be all zeros, with no colour left
                // behind.
                if (sample(a, x, y, 3) == 0) {
                    ASSERT_EQ(sample(a, x, y, 1), 0);
                }
                // Green is checked only from alpha 64 up, because at lower alpha a small rounding
                // error grows when it is divided out.
                if (sample(a, x, y, 3) >= 64) {
                    EXPECT_GE(sample(a, x, y, 1), 253);
                }
                ASSERT_EQ(sample(b, x, y, 0), 0);
            }
    }
}

TEST(Resize, PaletteAndBilevelTakeWholePixels) {
    // The three indices lie far apart, so a blend of two of them would give a number that is not
    // in the set.
    Image p = make(Mode::P, 31, 23, [](int x, int y, int) { return std::array{3, 17, 200}[(x / 2 + y) % 3]; });
    Palette palette;
    for (int i = 0; i < 256; ++i)
        palette.colors.push_back({static_cast<std::uint8_t>(i), 0, 0, static_cast<std::uint8_t>(i == 3 ? 0 : 255)});
    p.set_palette(palette);
    // A checkerboard would turn grey if it were averaged, which a two-valued image cannot hold.
    const Image one = make(Mode::One, 31, 23, [](int x, int y, int) { return (x + y) % 2 ? 255 : 0; });
    for (auto [w, h] : {std::pair{13, 7}, {100, 64}, {1, 1}}) {
        const Image rp = resize(p, w, h), r1 = resize(one, w, h);
        ASSERT_NE(rp.palette(), nullptr);
        // The full palette must come through, including entries that no pixel uses and the
        // transparent one at index 3.
        EXPECT_EQ(*rp.palette(), palette);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                EXPECT_TRUE(std::set<double>({3, 17, 200}).count(sample(rp, x, y, 0)));
                EXPECT_TRUE(sample(r1, x, y, 0) == 0 || sample(r1, x, y, 0) == 255);
            }
    }
    // Doubling copies each pixel into a 2x2 block.
    const Image twice = resize(p, 62, 46);
    // Taking the nearest centre agrees with dividing by 2: output 5 maps to 5.5 / 2 - 0.5 = 2.25
    // and output 4 to 1.75, and both take source pixel 2.
    for (int y = 0; y < 46; ++y)
        for (int x = 0; x < 62; ++x) ASSERT_EQ(sample(twice, x, y, 0), sample(p, x / 2, y / 2, 0));
}

TEST(Resize, OwnSizeIsAnUnchangedCopyAndMetadataFollows) {
    Image src = testutil::pattern_image(Mode::RGB, 33, 21);
    src.info()["dpi"] = RealPair{300, 300};
    src.set_format("PNG");
    // The source's own size is a case apart: the pixels must be identical, yet the result is still
    // a new image whose format is cleared.
    const Image same = resize(src, 33, 21);
    EXPECT_TRUE(same.same_pixels(src));
    EXPECT_EQ(same.format(), "");
    EXPECT_EQ(get_dpi(same.info()), (RealPair{300, 300}));
    // The same rules for metadata when the pixels really are resampled.
    const Image smaller = resize(src, 10, 30);
    EXPECT_EQ(smaller.format(), "");
    EXPECT_EQ(get_dpi(smaller.info()), (RealPair{300, 300}));
}

TEST(Resize, ThinAndTinyImages) {
    const Image dot = make(Mode::RGB, 1, 1, [](int, int, int b) { return 10.0 + 100 * b; });
    // With a single source pixel each tap lands on it, so the weights must add up to exactly one
    // for 10, 110 and 210 to come back.
    const Image big = resize(dot, 7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            for (int b = 0; b < 3; ++b) ASSERT_EQ(sample(big, x, y, b), 10 + 100 * b);

    const Image ramp_row = make(Mode::L, 1000, 1, [](int x, int, int) { return std::floor(x * 256.0 / 1000); });
    // One axis shrinks a thousandfold while the other grows a thousandfold from a single row, so
    // the rows of the result must agree.
    const Image column = resize(ramp_row, 1, 1000);
    ASSERT_EQ(column.width(), 1);
    ASSERT_EQ(column.height(), 1000);
    for (int y = 0; y < 1000; ++y) ASSERT_NEAR(sample(column, 0, y, 0), 127.5, 1.0);  // symmetric weights

    const Image ramp_col = make(Mode::F, 1, 9, [](int, int y, int) { return y * 0.5; });
    // From 9 rows to 3 the scale is 3, so output row 1 is centred at 1.5 * 3 - 0.5 = 4. The ramp
    // is 4 * 0.5 = 2 there.
    const Image row = resize(ramp_col, 4, 3);
    for (int x = 0; x < 4; ++x) EXPECT_NEAR(sample(row, x, 1, 0), 2.0, 1e-9);  // centre of a linear ramp
    // For these thin shapes only the size is checked; they show that the resize gets through.
    EXPECT_EQ(resize(testutil::pattern_image(Mode::RGBA, 9, 9), 1, 1).width(), 1);
    EXPECT_EQ(resize(testutil::pattern_image(Mode::L, 1, 30), 1, 7).height(), 7);
}

TEST(Resize, RejectsBadSizes) {
    const Image img = testutil::pattern_image(Mode::RGB, 8, 8);
    EXPECT_THROW(resize(img, 0, 5), Error);
    EXPECT_THROW(resize(img, 5, 0), Error);
    EXPECT_THROW(resize(img, -3, 5), Error);
    // 32768 x 16384 is about 537 million pixels, so sizes are bounded above as well as below.
    EXPECT_THROW(resize(img, 1 << 15, 1 << 14), Error);
    // An empty source has no pixels to draw from, so even a valid target size is refused.
    EXPECT_THROW(resize(Image(), 4, 4), Error);
}

TEST(Resize, WideModesKeepTheirRange) {
    const Image i = make(Mode::I, 30, 20, [](int x, int y, int) { return 100000.0 * x - 7 * y; });
    const Image ri = resize(i, 12, 9);
    // Output 11 is centred at source 11.5 * 2.5 - 0.5 = 28.25, worth about 2.8 million, far beyond
    // what a 16-bit step would hold. One output step spans 2.5 columns, which gives the 250000
    // checked below.
    EXPECT_GT(sample(ri, 11, 4, 0), 2'500'000);
    // Output 0 is centred at source 0.75, so about 75000 is due there.
    EXPECT_LT(sample(ri, 0, 4, 0), 100'000);
    // A linear ramp stays linear in the interior (Lanczos weights are symmetric).
    EXPECT_NEAR(sample(ri, 6, 4, 0) - sample(ri, 5, 4, 0), 250000, 2000);

    const Image f = make(Mode::F, 30, 20, [](int x, int, int) { return 0.001 * x; });
    const Image rf = resize(f, 60, 20);
    // Output 30 is centred at 30.5 / 2 - 0.5 = 14.75, hence 0.01475. Steps this small would vanish
    // if the values passed through whole numbers.
    EXPECT_NEAR(sample(rf, 30, 3, 0), 0.01475, 5e-5);  // between source 14 and 15
    EXPECT_GT(sample(rf, 30, 3, 0), sample(rf, 29, 3, 0));
}

TEST(Resize, CheckerGoesGreyAndStepRingsBoundedly) {
    const Image checker = make(Mode::L, 64, 48, [](int x, int y, int) { return (x + y) % 2 ? 255.0 : 0.0; });
    const Image grey = resize(checker, 32, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            // Near the border the repeated edge pixels break the alternation of black and white,
            // so the average there may stray further from 127.5.
            const bool interior = x >= 2 && x < 30 && y >= 2 && y < 22;
            EXPECT_NEAR(sample(grey, x, y, 0), 127.5, interior ? 1.0 : 12.0) << x << "," << y;
        }

    // Step from 50 to 200 between source columns 7 and 8, enlarged 8x.
    const Image step = make(Mode::L, 16, 2, [](int x, int, int) { return x < 8 ? 50.0 : 200.0; });
    const Image up = resize(step, 128, 2);
    // The two extremes start at the wrong ends, so the first sample replaces both.
    double lo = 255, hi = 0;
    for (int x = 0; x < 128; ++x) {
        const double v = sample(up, x, 0, 0);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        // Output 63 lies at 7.4375 and output 64 at 7.5625, on either side of the edge at 7.5.
        // Output 39 lies at 4.4375, so its taps end at 7.4375 and meet only the value 50.
        const double source_x = (x + 0.5) / 8 - 0.5;
        // Beyond the kernel's reach the plateaus are untouched; through the edge it rises.
        if (source_x <= 7.5 - 3) {
            EXPECT_EQ(v, 50) << x;
        } else if (source_x >= 7.5 + 3) {
            EXPECT_EQ(v, 200) << x;
        } else if (std::abs(source_x - 7.5) < 0.75) {
            EXPECT_GT(v, sample(up, x - 1, 0, 0)) << x;
        }
    }
    // The step is 150 high and 15% of it is 22.5, so values must stay between 27.5 and 222.5.
    EXPECT_LT(hi, 200 + 0.15 * 150);  // overshoot (ringing) stays small
    EXPECT_GT(lo, 50 - 0.15 * 150);
    EXPECT_GT(hi, 200);  // and is there: this is Lanczos, not a tent
}

// Big resizes are split between threads by output rows; the split must not show in the
// result. Each case is made with one thread and with three (an odd split, even on a machine
// with fewer cores): both row orders, enlargement, the alpha and float paths.
TEST(Resize, SplitBetweenThreadsGivesTheSameImage) {
    const Case cases[] = {
        {Mode::RGB, 1200, 900, 501, 377},  {Mode::RGB, 900, 1200, 377, 501},  {Mode::L, 700, 500, 1501, 1001},
        {Mode::RGBA, 1100, 800, 333, 233}, {Mode::LA, 800, 900, 411, 1203},   {Mode::CMYK, 1000, 700, 999, 351},
        {Mode::RGB, 3000, 2000, 60, 40},   {Mode::I, 1000, 800, 351, 287},     {Mode::F, 600, 800, 1211, 299},
    };
    for_each_kernel_set([&] {
        for (const Case& c : cases) {
            const Image src = testutil::pattern_image(c.mode, c.src_w, c.src_h, 7);
            // The limit holds for the whole process and not for one call, so it is set anew before
            // each of the two resizes.
            set_thread_limit(1);
            const Image alone = resize(src, c.dst_w, c.dst_h);
            set_thread_limit(3);
            const Image split = resize(src, c.dst_w, c.dst_h);
            // Set back to 0 once both images exist, so that the following tests do not inherit a
            // limit of three.
            set_thread_limit(0);
            // The pixels must be identical, without tolerance: a row may not depend on which
            // thread made it or on where a share begins.
            EXPECT_TRUE(split.same_pixels(alone)) << describe(c);
        }
    });
}
