// SPDX-License-Identifier: MIT
// `quillmere-cli convert --colour srgb`, run as a real process.
#include <gtest/gtest.h>

#include "profiles.h"
#include "plume/colour.h"
#include "plume/file.h"
#include "test_util.h"

using namespace plume;

namespace {

// Standard error is folded into standard output by the 2>&1, so `out` also receives the error
// messages that the damaged-profile test searches for.
int cli(const std::string& args, std::string* out = nullptr) {
    return testutil::run_command(std::string(QUILLMERE_CLI) + " " + args + " 2>&1", out);
}

Bytes profile_of(const std::string& file) { return embedded_profile(load(file)); }

}  // namespace

TEST(CliColour, ConvertsThroughTheEmbeddedProfileOnlyWhenAsked) {
    testutil::TempDir dir;
    const Bytes p3 = profiles::display_p3();
    Image photo = testutil::pattern_image(Mode::RGB, 60, 40);
    photo.info()[key::icc_profile] = p3;
    save(photo, dir.file("p3.png"));
    Image plain = testutil::pattern_image(Mode::RGB, 60, 40, 3);
    save(plain, dir.file("plain.png"));

    ASSERT_EQ(cli("convert " + dir.file("p3.png") + " " + dir.file("asked.png") + " --colour srgb"), 0);
    // PNG is lossless, so the file can be compared pixel for pixel with the same conversion done
    // in this process.
    EXPECT_TRUE(load(dir.file("asked.png")).same_pixels(to_srgb(photo, p3)));
    // The tag has to change along with the pixels: a P3 tag left on converted values would make a
    // viewer convert them a second time.
    EXPECT_EQ(profile_of(dir.file("asked.png")), srgb_profile());

    ASSERT_EQ(cli("convert " + dir.file("p3.png") + " " + dir.file("kept.png")), 0);
    // Without the option, pixels and profile both pass through untouched, as either one alone
    // would change the colours seen.
    EXPECT_TRUE(load(dir.file("kept.png")).same_pixels(photo));
    EXPECT_EQ(profile_of(dir.file("kept.png")), p3);

    // Untagged is taken as sRGB already: nothing to convert, nothing embedded.
    ASSERT_EQ(cli("convert " + dir.file("plain.png") + " " + dir.file("plain2.png") + " --colour srgb"), 0);
    EXPECT_TRUE(load(dir.file("plain2.png")).same_pixels(plain));
    EXPECT_TRUE(profile_of(dir.file("plain2.png")).empty());
}

TEST(CliColour, PrintJpegComesOutRgbThroughItsProfile) {
    const auto ycck = testutil::corpus_dir() / "jpeg-decoder/reftest/ycck.jpg";
    REQUIRE_CORPUS_PATH(ycck);
    testutil::TempDir dir;
    ASSERT_EQ(cli("convert " + ycck.string() + " " + dir.file("out.png") + " --colour srgb"), 0);
    const Image source = load(ycck.string());
    const Image out = load(dir.file("out.png"));
    EXPECT_EQ(out.mode(), Mode::RGB);
    // The expected pixels start from the same decoded JPEG, so its lossy compression cannot cause
    // a difference.
    EXPECT_TRUE(out.same_pixels(to_srgb(source, embedded_profile(source))));
}

TEST(CliColour, DamagedProfileFailsTheFileAndBadValuesAreUsageErrors) {
    testutil::TempDir dir;
    Image photo = testutil::pattern_image(Mode::RGB, 20, 20);
    // Six bytes cannot even hold the 128-byte header of an ICC profile.
    photo.info()[key::icc_profile] = Bytes{'b', 'r', 'o', 'k', 'e', 'n'};
    save(photo, dir.file("broken.jpg"));  // libjpeg stores a profile without checking it
    std::string out;
    // Status 1 means the file failed; a bad option value gives 2, as the last check shows.
    EXPECT_EQ(cli("convert " + dir.file("broken.jpg") + " " + dir.file("out.png") + " --colour srgb", &out), 1) << out;
    EXPECT_NE(out.find("colour profile is damaged"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
    // The input is still the broken one, yet the status is 2, not 1: the usage error wins over the
    // damaged profile.
    EXPECT_EQ(cli("convert " + dir.file("broken.jpg") + " " + dir.file("out.png") + " --colour adobe", &out), 2) << out;
}
