// The command-line tool, run as a real process.
#include <gtest/gtest.h>

#include "raster/file.h"
#include "raster/ops.h"
#include "test_util.h"

using namespace plume;

namespace {

struct CliRun {
    int status;
    std::string out;
};

// Runs the tool through a shell command line. The trailing 2>&1 folds stderr into out, so one
// string holds both normal output and error text. The arguments are pasted in unquoted, so a
// caller has to quote a path that could contain spaces.
CliRun cli(const std::string& args) {
    CliRun r;
    r.status = testutil::run_command(std::string(QUILLMERE_CLI) + " " + args + " 2>&1", &r.out);
    return r;
}

SaveOptions with_dpi(double x, double y) {
    SaveOptions options;
    options.dpi = RealPair{x, y};
    return options;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace

TEST(Cli, InfoPrintsFormatFramesAndMetadata) {
    testutil::TempDir dir;
    Image img = testutil::pattern_image(Mode::RGB, 40, 30);
    save(img, dir.file("a.png"), with_dpi(300, 150));
    CliRun r = cli("info " + dir.file("a.png"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, R"("format": "PNG")")) << r.out;
    EXPECT_TRUE(contains(r.out, R"("frames": [{"mode": "RGB", "width": 40, "height": 30}])")) << r.out;
    // PNG stores resolution as whole pixels per metre, so 300 dpi becomes 11811 and reads back as
    // 299.9994. The needle therefore stops at 299.9.
    EXPECT_TRUE(contains(r.out, R"("dpi": [299.9)")) << r.out;
}

TEST(Cli, InfoListsEveryFrameOfAMultiPageFile) {
    const auto path = testutil::corpus_dir() / "qtimageformats/tiff/multipage.tiff";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus not present";
    CliRun r = cli("info " + path.string());
    ASSERT_EQ(r.status, 0) << r.out;
    // The needle runs on into the start of the next frame, so it matches when 640x480 is followed
    // by another. The closing bracket in the next needle pins 320x240 as the last frame.
    EXPECT_TRUE(contains(r.out, R"("width": 640, "height": 480}, {"mode": )")) << r.out;
    EXPECT_TRUE(contains(r.out, R"("width": 320, "height": 240}])")) << r.out;
}

TEST(Cli, InfoListsEveryPictureOfAnIconFile) {
    testutil::TempDir dir;
    const struct {
        std::string name, format;
        std::vector<int> sides;
    } cases[] = {
        {"multi.ico", "ICO", {16, 24, 32, 48, 64}},
        {"multi.icns", "ICNS", {16, 32, 32, 64, 64}},
    };
    for (const auto& c : cases) {
        save(testutil::pattern_image(Mode::RGBA, 64, 64), dir.file(c.name));
        CliRun r = cli("info '" + dir.file(c.name) + "'");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "\"format\": \"" + c.format + "\"")) << r.out;
        // Rebuilds the whole frames array and searches for it with both brackets, so a missing,
        // extra or reordered picture fails. The ICNS list repeats 32 and 64, so equal sizes must
        // stay separate entries.
        std::string frames;
        for (int side : c.sides) {
            if (!frames.empty()) frames += ", ";
            frames += "{\"mode\": \"RGBA\", \"width\": " + std::to_string(side) + ", \"height\": " +
                      std::to_string(side) + "}";
        }
        EXPECT_TRUE(contains(r.out, "\"frames\": [" + frames + "]")) << r.out;
    }
}

TEST(Cli, ConvertAppliesOperationsInOrderAndKeepsDpi) {
    testutil::TempDir dir;
    Image img = testutil::pattern_image(Mode::RGB, 64, 32);
    save(img, dir.file("in.png"), with_dpi(200, 200));

    // The sizes prove the order: 64x32 resized to 32x16 and then turned gives 16x32, while turning
    // first and resizing last would give 32x16. The upper-case extension must still select JPEG.
    CliRun r = cli("convert " + dir.file("in.png") + " " + dir.file("out.JPG") + " --resize 32x16 --rotate 90");
    ASSERT_EQ(r.status, 0) << r.out;
    ImageFile out = ImageFile::open(dir.file("out.JPG"));
    EXPECT_EQ(out.format(), "JPEG");
    EXPECT_EQ(out.width(), 16);
    EXPECT_EQ(out.height(), 32);
    const auto dpi = get_dpi(out.image().info());
    ASSERT_TRUE(dpi);
    EXPECT_NEAR(dpi->first, 200, 0.5);
    // A JPEG target gets quality 95 unless told otherwise.
    EXPECT_EQ(std::get<std::int64_t>(out.image().info().at("quality")), 95);

    // Flip then an explicit format, quality and dpi.
    r = cli("convert " + dir.file("in.png") + " " + dir.file("out.data") +
            " --flip horizontal --format png --dpi 72,96");
    ASSERT_EQ(r.status, 0) << r.out;
    // The .data extension names no format, so loading depends on the content written under
    // --format png. PNG is lossless, which allows an exact pixel comparison.
    Image flipped = load(dir.file("out.data"));
    EXPECT_TRUE(flipped.same_pixels(transpose(img, Transpose::FlipLeftRight)));
    // 96 dpi is stored as 3780 pixels per metre and returns as 96.012, hence the tolerance.
    // Different x and y values expose a swap of the two.
    EXPECT_NEAR(get_dpi(flipped.info())->second, 96, 0.05);
}

TEST(Cli, ErrorsExitWithOneAndUsageMistakesWithTwo) {
    testutil::TempDir dir;
    save(testutil::pattern_image(Mode::RGBA, 8, 8), dir.file("in.png"));

    // Status 1 is for a well-formed command whose work fails, such as a missing input or a mode
    // the target cannot store. Status 2 is for a command line that is itself wrong, including an
    // out-of-range value and no arguments.
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"info " + dir.file("missing.png"), 1, "missing.png"},
        {"convert " + dir.file("in.png") + " " + dir.file("out.xyz"), 1, ".xyz"},
        {"convert " + dir.file("in.png") + " " + dir.file("out.jpg"), 1, "RGBA"},
        {"convert " + dir.file("in.png") + " " + dir.file("o.png") + " --rotate 45", 2, "--rotate"},
        {"convert " + dir.file("in.png") + " " + dir.file("o.png") + " --quality 0", 2, "quality"},
        {"convert " + dir.file("in.png") + " " + dir.file("o.png") + " --resize 10", 2, "WxH"},
        {"frobnicate", 2, "frobnicate"},
        {"", 2, "usage"},
    };
    for (const auto& c : cases) {
        CliRun r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, c.message)) << c.args << "\n" << r.out;
    }
    // The refused RGBA to JPEG conversion must not leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.jpg")));
}
