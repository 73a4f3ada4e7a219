// SPDX-License-Identifier: MIT
// Conversion from an embedded ICC profile to sRGB, checked against ImageMagick's.
#include <gtest/gtest.h>

#include <cstdlib>

#include "profiles.h"
#include "plume/colour.h"
#include "plume/error.h"
#include "plume/file.h"
#include "plume/ops.h"
#include "plume/parallel.h"
#include "test_util.h"

using namespace plume;

namespace {

Image tagged(Image image, const Bytes& profile) {
    image.info()[key::icc_profile] = profile;
    return image;
}

// An "RGB" pattern whose first pixels are the pure primaries, white and black.
Image rgb_fixture() {
    Image image = testutil::pattern_image(Mode::RGB, 48, 32);
    const std::uint8_t corners[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {0, 0, 0}};
    std::uint8_t* p = image.mutable_data();
    for (const auto& c : corners) {
        std::copy(c, c + 3, p);
        p += 3;
    }
    return image;
}

// ImageMagick's own conversion of a file to the sRGB profile we embed, read back by Plume.
Image imagemagick_srgb(const testutil::TempDir& dir, const std::string& file) {
    testutil::write_bytes(dir.file("srgb.icc"), srgb_profile());
    const std::string out = dir.file("magick.png");
    const int status = testutil::run_command("convert-im6.q16 '" + file + "' -intent Perceptual -profile '" +
                                             dir.file("srgb.icc") + "' -depth 8 'PNG24:" + out + "'");
    EXPECT_EQ(status, 0);
    return load(out);
}

}  // namespace

TEST(Colour, ConvertsAsImageMagickDoes) {
    if (testutil::run_command("command -v convert-im6.q16 >/dev/null") != 0) GTEST_SKIP() << "no ImageMagick";
    testutil::TempDir dir;
    struct Case {
        const char* name;
        Image image;
        int tolerance;
    };
    std::vector<Case> cases = {
        {"p3.png", tagged(rgb_fixture(), profiles::display_p3()), 1},
        {"grey.png", tagged(testutil::pattern_image(Mode::L, 40, 20), profiles::grey_gamma_18()), 2},
    };
    // The pixels of a print JPEG (CMYK with a 550 KB output profile), kept losslessly so both
    // sides start from the same values.
    const auto ycck = testutil::corpus_dir() / "jpeg-decoder/reftest/ycck.jpg";
    // lcms's 8-bit transform interpolates a print profile's table on a coarse grid: a few
    // saturated pixels land up to 13 away from an exact evaluation, the mean stays below 1.
    if (testutil::have_corpus(ycck)) cases.push_back({"cmyk.tif", load(ycck.string()), 16});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(c.name);
        save(c.image, file);
        const Image ours = to_srgb(load(file), embedded_profile(c.image));
        ASSERT_EQ(ours.mode(), Mode::RGB);
        const Image theirs = convert(imagemagick_srgb(dir, file), Mode::RGB);
        EXPECT_LE(testutil::max_difference(ours, theirs), c.tolerance);
        double total = 0;
        for (std::size_t i = 0; i < ours.byte_size(); ++i) total += std::abs(ours.data()[i] - theirs.data()[i]);
        EXPECT_LT(total / static_cast<double>(ours.byte_size()), 1.0);
    }
}

TEST(Colour, TellsProfilesApart) {
    const Bytes p3 = profiles::display_p3();
    const struct {
        const char* what;
        Bytes profile;
        ProfileSpace space;
    } cases[] = {
        {"lcms's sRGB", profiles::srgb(), ProfileSpace::Srgb},
        {"Display P3", p3, ProfileSpace::Rgb},
        {"sRGB primaries, gamma 2.2", profiles::srgb_primaries_gamma_22(), ProfileSpace::Rgb},
        {"grey", profiles::grey_gamma_18(), ProfileSpace::Grey},
        {"Lab", profiles::lab(), ProfileSpace::Other},
        {"empty", Bytes(), ProfileSpace::Damaged},
        {"text", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'c', 'c'}, ProfileSpace::Damaged},
        {"cut short", Bytes(p3.begin(), p3.begin() + static_cast<long>(p3.size() / 2)), ProfileSpace::Damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(profile_facts(c.profile).space, c.space);
        EXPECT_FALSE(profile_facts(c.profile).first_look);  // the second look is cached
    }
    const auto ycck = testutil::corpus_dir() / "jpeg-decoder/reftest/ycck.jpg";
    if (testutil::have_corpus(ycck)) {
        EXPECT_EQ(profile_facts(embedded_profile(load(ycck.string()))).space, ProfileSpace::Cmyk);
    }
}

TEST(Colour, KeepsAlphaMetadataAndRefusesWhatDoesNotFit) {
    const Bytes p3 = profiles::display_p3();
    Image rgba = tagged(testutil::pattern_image(Mode::RGBA, 30, 20), p3);
    rgba.info()[key::dpi] = RealPair{300, 300};
    const Image out = to_srgb(rgba, p3);
    ASSERT_EQ(out.mode(), Mode::RGBA);
    EXPECT_EQ(split(out)[3].same_pixels(split(rgba)[3]), true);
    EXPECT_TRUE(convert(out, Mode::RGB).same_pixels(to_srgb(convert(rgba, Mode::RGB), p3)));
    EXPECT_EQ(std::get<Bytes>(out.info().at(key::icc_profile)), srgb_profile());
    EXPECT_EQ(get_dpi(out.info()), (RealPair{300, 300}));

    // A palette with a transparent entry comes out "RGBA".
    Image palette = new_image(Mode::P, 4, 4);
    palette.set_palette(Palette{{{0, 255, 0, 255}, {0, 0, 0, 0}}});
    EXPECT_EQ(to_srgb(palette, p3).mode(), Mode::RGBA);

    // Already sRGB: the pixels stay as they are.
    const Image plain = testutil::pattern_image(Mode::RGB, 30, 20);
    EXPECT_TRUE(to_srgb(plain, profiles::srgb()).same_pixels(plain));

    EXPECT_THROW(to_srgb(plain, Bytes{1, 2, 3}), Error);               // damaged
    EXPECT_THROW(to_srgb(plain, profiles::grey_gamma_18()), Error);    // grey profile, colour pixels
    EXPECT_THROW(to_srgb(new_image(Mode::I, 4, 4), p3), Error);        // no 8-bit colour
    EXPECT_THROW(to_srgb(new_image(Mode::CMYK, 4, 4), p3), Error);
}

TEST(Colour, SplittingBetweenCoresChangesNothing) {
    const Bytes p3 = profiles::display_p3();
    const Image photo = testutil::pattern_image(Mode::RGB, 1200, 500, 7);
    const Image split_up = to_srgb(photo, p3);
    set_thread_limit(1);
    const Image alone = to_srgb(photo, p3);
    set_thread_limit(0);
    EXPECT_TRUE(split_up.same_pixels(alone));
}
