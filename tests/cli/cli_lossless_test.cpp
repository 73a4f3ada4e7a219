// SPDX-License-Identifier: MIT
// quillmere-cli convert from JPEG to JPEG without loss: turned upright, rotated and cropped
// by moving blocks (checked against jpegtran's output decoded by djpeg), re-encoded where the
// block grid does not fit or a quality is asked for, and refused under --lossless.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "plume/file.h"
#include "plume/ops.h"
#include "test_util.h"

using namespace plume;
namespace fs = std::filesystem;
using testutil::q;

namespace {

using testutil::CliRun;
CliRun cli(const std::string& args) { return testutil::run_cli(args); }

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

bool have_tools() {
    return testutil::run_command("command -v jpegtran && command -v djpeg && command -v exiftool >/dev/null") == 0;
}

// A photo of width x height, 4:2:0 (16-pixel blocks), with this EXIF orientation (1: none).
std::string photo(const testutil::TempDir& dir, const std::string& name, int width, int height, int orientation = 1) {
    const std::string path = dir.file(name);
    save(testutil::pattern_image(Mode::RGB, width, height), path);
    if (orientation != 1)
        testutil::sh("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(orientation) + " " + q(path));
    return path;
}

// Whether two JPEGs decode to the same pixels (djpeg, as stored: no orientation applied),
// which for JPEGs with the same quantisation means the same coefficients.
bool same_pixels(const std::string& a, const std::string& b) {
    std::string pixels_a, pixels_b;
    return testutil::run_command("djpeg " + q(a), &pixels_a) == 0 && testutil::run_command("djpeg " + q(b), &pixels_b) == 0 &&
           !pixels_a.empty() && pixels_a == pixels_b;
}

// What jpegtran makes of source with these options (-perfect -copy all added).
std::string jpegtran(const testutil::TempDir& dir, const std::string& source, const std::string& options) {
    static int n = 0;
    const std::string out = dir.file("jpegtran" + std::to_string(n++) + ".jpg");
    testutil::sh("jpegtran -perfect -copy all " + options + " -outfile " + q(out) + " " + q(source));
    return out;
}

double size_ratio(const std::string& a, const std::string& b) {
    return static_cast<double>(fs::file_size(a)) / static_cast<double>(fs::file_size(b));
}

std::string exif_orientation(const std::string& path) {
    std::string out;
    testutil::run_command("exiftool -n -s3 -Orientation " + q(path), &out);
    return out;
}

}  // namespace

// A photo turned upright by its tag comes out with jpegtran's coefficients, Orientation 1 and
// about its size; --reencode and --quality take the old path, which decodes and encodes.
TEST(CliLossless, TurnsUprightLikeJpegtranUnlessReencodingIsAsked) {
    if (!have_tools()) GTEST_SKIP() << "jpegtran, djpeg or exiftool not installed";
    testutil::TempDir dir;
    const struct {
        int orientation;
        const char* jpegtran;
    } turns[] = {{6, "-rotate 90"}, {8, "-rotate 270"}, {3, "-rotate 180"}, {5, "-transpose"}};
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.jpegtran);
        const std::string source = photo(dir, "tagged.jpg", 512, 384, turn.orientation);
        const std::string out = dir.file("up.jpg");
        CliRun r = cli("convert " + q(source) + " " + q(out));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");  // the output is as it always was
        EXPECT_TRUE(same_pixels(out, jpegtran(dir, source, turn.jpegtran)));
        EXPECT_NEAR(size_ratio(out, source), 1.0, 0.01);
        EXPECT_EQ(exif_orientation(out), "1\n");
        const ImageFile written = ImageFile::open(out);
        EXPECT_EQ(written.width(), turn.orientation == 3 ? 512 : 384);
    }

    const std::string source = photo(dir, "turned.jpg", 512, 384, 6);
    const std::string reference = jpegtran(dir, source, "-rotate 90");
    // The metadata options apply to the lossless path as to any other.
    testutil::sh("exiftool -q -overwrite_original -Make=Corvid " + q(source));
    for (const char* options : {"--dpi 300", "--strip --dpi 300"}) {
        SCOPED_TRACE(options);
        const std::string out = dir.file("tagged-up.jpg");
        CliRun r = cli("convert " + q(source) + " " + q(out) + " " + options);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(same_pixels(out, reference));
        std::string tags;
        testutil::run_command("exiftool -s -s -s -Make -XResolution " + q(out), &tags);
        EXPECT_EQ(tags, std::string(options).find("--strip") == 0 ? "300\n" : "Corvid\n300\n");
    }
    const struct {
        const char* options;
        const char* quality;  // as ImageMagick estimates it from the tables
    } encodes[] = {{"--reencode", "95"}, {"--quality 60", "60"}};
    for (const auto& encode : encodes) {
        SCOPED_TRACE(encode.options);
        const std::string out = dir.file("again.jpg");
        CliRun r = cli("convert " + q(source) + " " + q(out) + " " + encode.options);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(same_pixels(out, reference));
        EXPECT_GT(std::abs(size_ratio(out, source) - 1.0), 0.01);
        std::string facts;
        testutil::run_command("identify-im6.q16 -format '%w %h %Q' " + q(out), &facts);
        EXPECT_EQ(facts, "384 512 " + std::string(encode.quality));
    }
    CliRun both = cli("convert " + q(source) + " " + q(dir.file("x.jpg")) + " --lossless --quality 60");
    EXPECT_EQ(both.status, 2) << both.out;
    both = cli("convert " + q(source) + " " + q(dir.file("x.jpg")) + " --lossless --reencode");
    EXPECT_EQ(both.status, 2) << both.out;
    EXPECT_FALSE(fs::exists(dir.file("x.jpg")));
}

// A size off the block grid is re-encoded without --lossless and refused with it (exit 1, the
// reason printed, nothing written); a damaged file fails clearly either way.
TEST(CliLossless, RefusesWhatCannotBeDoneWithoutLossOnlyWhenAsked) {
    if (!have_tools()) GTEST_SKIP() << "jpegtran, djpeg or exiftool not installed";
    testutil::TempDir dir;
    const std::string ragged = photo(dir, "ragged.jpg", 500, 372, 6);  // 372 is not a multiple of 16
    EXPECT_NE(testutil::run_command("jpegtran -perfect -rotate 90 " + q(ragged) + " >/dev/null 2>&1"), 0);

    CliRun r = cli("convert " + q(ragged) + " " + q(dir.file("up.jpg")));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ImageFile::open(dir.file("up.jpg")).width(), 372);
    std::string quality;
    testutil::run_command("identify-im6.q16 -format %Q " + q(dir.file("up.jpg")), &quality);
    EXPECT_EQ(quality, "95");

    r = cli("convert " + q(ragged) + " " + q(dir.file("strict.jpg")) + " --lossless");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "cannot convert without loss: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "372 pixels tall")) << r.out;
    EXPECT_FALSE(fs::exists(dir.file("strict.jpg")));

    // Any work that needs the pixels, and a source that is no JPEG, give their own reason.
    const std::string png = dir.file("flat.png");
    save(testutil::pattern_image(Mode::RGB, 64, 48), png);
    const struct {
        std::string args, reason;
    } refusals[] = {
        {q(photo(dir, "grid.jpg", 64, 48)) + " --resize 32x", "a resize changes the pixels"},
        {q(png), "the input is a PNG file"},
    };
    for (const auto& c : refusals) {
        r = cli("convert " + c.args + " " + q(dir.file("strict.jpg")) + " --lossless");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, c.reason)) << r.out;
        EXPECT_FALSE(fs::exists(dir.file("strict.jpg")));
    }

    // Cut short after its headers: the check passes, the move does not, nor does decoding.
    const std::string whole = photo(dir, "whole.jpg", 512, 384, 6);
    std::vector<std::uint8_t> bytes = testutil::read_bytes(whole);
    bytes.resize(bytes.size() * 2 / 3);
    testutil::write_bytes(dir.file("cut.jpg"), bytes);
    for (const char* mode : {"", " --lossless"}) {
        r = cli("convert " + q(dir.file("cut.jpg")) + " " + q(dir.file("cut-up.jpg")) + mode);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, "JPEG data ends early")) << r.out;
        EXPECT_FALSE(fs::exists(dir.file("cut-up.jpg")));
    }
}

// --crop keeps that box of the picture as it is at that point: in any format by its pixels;
// on a JPEG whose box starts on the block grid without loss, as jpegtran -crop does.
TEST(CliLossless, CropsAnyFormatAndJpegsOnTheGridWithoutLoss) {
    if (!have_tools()) GTEST_SKIP() << "jpegtran, djpeg or exiftool not installed";
    testutil::TempDir dir;
    const Image picture = testutil::pattern_image(Mode::RGB, 90, 60);
    save(picture, dir.file("in.png"));
    CliRun r = cli("convert " + q(dir.file("in.png")) + " " + q(dir.file("out.png")) + " --rotate 90 --crop 5,7,40,30");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(rgb_bytes(ImageFile::open(dir.file("out.png")).image()),
              rgb_bytes(crop(transpose(picture, Transpose::Rotate90Clockwise), Box{5, 7, 45, 37})));
    r = cli("convert " + q(dir.file("in.png")) + " " + q(dir.file("wide.png")) + " --crop 50,0,41,10");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "reaches outside the 90x60 picture")) << r.out;
    for (const char* bad : {"1,2,3", "1,2,3,0", "-1,0,5,5", "a,b,c,d"}) {
        r = cli("convert " + q(dir.file("in.png")) + " " + q(dir.file("bad.png")) + " --crop " + bad);
        EXPECT_EQ(r.status, 2) << bad << ": " << r.out;
    }
    EXPECT_FALSE(fs::exists(dir.file("wide.png")) || fs::exists(dir.file("bad.png")));

    const std::string source = photo(dir, "photo.jpg", 512, 384);
    r = cli("convert " + q(source) + " " + q(dir.file("crop.jpg")) + " --crop 32,48,200,150 --lossless");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(same_pixels(dir.file("crop.jpg"), jpegtran(dir, source, "-crop 200x150+32+48")));
    // After a turn the box is in the turned picture, as jpegtran takes it.
    r = cli("convert " + q(source) + " " + q(dir.file("turn-crop.jpg")) + " --rotate -90 --crop 16,32,100,120");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(same_pixels(dir.file("turn-crop.jpg"), jpegtran(dir, source, "-rotate 270 -crop 100x120+16+32")));

    // Off the grid: encoded, or refused under --lossless.
    r = cli("convert " + q(source) + " " + q(dir.file("off.jpg")) + " --crop 5,0,100,100");
    ASSERT_EQ(r.status, 0) << r.out;
    const ImageFile off = ImageFile::open(dir.file("off.jpg"));
    EXPECT_EQ(off.width(), 100);
    std::string quality;
    testutil::run_command("identify-im6.q16 -format %Q " + q(dir.file("off.jpg")), &quality);
    EXPECT_EQ(quality, "95");
    r = cli("convert " + q(source) + " " + q(dir.file("off2.jpg")) + " --crop 5,0,100,100 --lossless");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "left edge")) << r.out;
    EXPECT_FALSE(fs::exists(dir.file("off2.jpg")));
}

// A card of photos turned upright in one batch: each file takes its own path, the ones on the
// grid without loss and the others encoded; under --lossless the others fail alone.
TEST(CliLossless, ABatchChoosesForEachFile) {
    if (!have_tools()) GTEST_SKIP() << "jpegtran, djpeg or exiftool not installed";
    testutil::TempDir dir;
    fs::create_directories(dir.file("card"));
    const struct {
        const char* name;
        int width, height, orientation;
        const char* jpegtran;  // nullptr: off the grid
    } photos[] = {
        {"a.jpg", 512, 384, 6, "-rotate 90"}, {"b.jpg", 500, 372, 8, nullptr}, {"c.jpg", 384, 512, 3, "-rotate 180"},
        {"d.jpg", 256, 192, 1, ""},           {"e.jpg", 250, 190, 3, nullptr},
    };
    for (const auto& p : photos) photo(dir, std::string("card/") + p.name, p.width, p.height, p.orientation);
    CliRun r = cli("convert " + q(dir.file("card")) + "/*.jpg --out-dir " + q(dir.file("up")));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.rfind("5 of 5 files converted in ", 0) == 0) << r.out;
    for (const auto& p : photos) {
        SCOPED_TRACE(p.name);
        const std::string in = dir.file(std::string("card/") + p.name), out = dir.file(std::string("up/") + p.name);
        const bool turned = p.orientation == 6 || p.orientation == 8;
        EXPECT_EQ(ImageFile::open(out).width(), turned ? p.height : p.width);
        EXPECT_EQ(exif_orientation(out), p.orientation == 1 ? "" : "1\n");  // d.jpg has no EXIF
        if (p.jpegtran) {
            EXPECT_TRUE(same_pixels(out, jpegtran(dir, in, p.jpegtran)));
            EXPECT_NEAR(size_ratio(out, in), 1.0, 0.01);
        } else {
            std::string quality;
            testutil::run_command("identify-im6.q16 -format %Q " + q(out), &quality);
            EXPECT_EQ(quality, "95");
        }
    }

    r = cli("convert " + q(dir.file("card")) + "/*.jpg --out-dir " + q(dir.file("strict")) + " --lossless");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "3 of 5 files converted")) << r.out;
    EXPECT_TRUE(contains(r.out, ", 2 failed")) << r.out;
    for (const auto& p : photos) {
        const std::string out = dir.file(std::string("strict/") + p.name);
        EXPECT_EQ(fs::exists(out), p.jpegtran != nullptr) << p.name;
        if (!p.jpegtran) {
            EXPECT_TRUE(contains(r.out, p.name + std::string(": cannot convert without loss: "))) << r.out;
        }
    }
}
