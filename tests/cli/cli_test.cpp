// SPDX-License-Identifier: MIT
// The command-line tool, run as a real process.
#include <gtest/gtest.h>

#include <cmath>

#include "plume/file.h"
#include "plume/ops.h"
#include "test_util.h"

using namespace plume;

namespace {

using testutil::CliRun;
// Runs the tool as a separate process on small generated pictures and judges it by exit status,
// printed text and the files it leaves. The Cli tests cover info and single conversions; the
// CliBatch tests cover many inputs, with their naming, workers, progress line and failures. Each
// test works in its own temporary folder, writes its inputs with plume or an outside tool, then
// opens the outputs again to compare format, size, pixels or resolution. Failure messages carry
// the tool's output, so a broken case can be read from the log.
CliRun cli(const std::string& args) { return testutil::run_cli(args); }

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
    // PNG stores whole pixels per metre: 300 dpi becomes 11811, which reads back as 299.9994. The
    // text is left open after 299.9 because more digits follow.
    EXPECT_TRUE(contains(r.out, R"("dpi": [299.9)")) << r.out;
}

TEST(Cli, InfoListsEveryFrameOfAMultiPageFile) {
    const auto path = testutil::corpus_dir() / "qtimageformats/tiff/multipage.tiff";
    REQUIRE_CORPUS_PATH(path);
    CliRun r = cli("info " + path.string());
    ASSERT_EQ(r.status, 0) << r.out;
    // The text runs on into the next frame's opening, so this size must be followed by another
    // frame; the next check ends with the closing bracket, so 320x240 must be the last.
    EXPECT_TRUE(contains(r.out, R"("width": 640, "height": 480}, {"mode": )")) << r.out;
    EXPECT_TRUE(contains(r.out, R"("width": 320, "height": 240}])")) << r.out;
}

TEST(Cli, InfoListsEveryPictureOfAnIconFile) {
    testutil::TempDir dir;
    // One 64x64 picture is saved and the writer derives the smaller ones. The ICNS list has 32 and
    // 64 twice, and info has to show both entries of a size, not merge them.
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
        // Builds the whole array from its opening to its closing bracket, so a missing, extra or
        // reordered picture fails the match.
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

    // The size shows the order: 64x32 is resized to 32x16 and then turned to 16x32. Turning first
    // and resizing after would end at 32x16. The upper-case extension must still select JPEG.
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
    // The extension .data names no format, so --format alone decides. PNG is lossless, which
    // allows an exact comparison with the flipped original.
    Image flipped = load(dir.file("out.data"));
    EXPECT_TRUE(flipped.same_pixels(transpose(img, Transpose::FlipLeftRight)));
    // The second value is the vertical one, so a tool that used 72 for both would fail. Rounding
    // to 3780 pixels per metre gives 96.012, within the tolerance.
    EXPECT_NEAR(get_dpi(flipped.info())->second, 96, 0.05);
}

TEST(Cli, ErrorsExitWithOneAndUsageMistakesWithTwo) {
    testutil::TempDir dir;
    save(testutil::pattern_image(Mode::RGBA, 8, 8), dir.file("in.png"));

    // Status 1 means the command was understood but the work failed, such as a missing input or an
    // unknown extension; 2 means the command line itself was wrong. The colour is quoted because
    // the shell would take a bare # as the start of a comment; its five digits fit neither the
    // short nor the long form.
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"info " + dir.file("missing.png"), 1, "missing.png"},
        {"convert " + dir.file("in.png") + " " + dir.file("out.xyz"), 1, ".xyz"},
        {"convert " + dir.file("in.png") + " " + dir.file("out.jpg") + " --background purple", 2, "--background"},
        {"convert " + dir.file("in.png") + " " + dir.file("out.jpg") + " --background '#12345'", 2, "#rrggbb"},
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
    // The target of both --background cases: a rejected colour must stop the run before anything
    // is written.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.jpg")));
}

// A picture with transparency written as JPEG is flattened onto white, or the colour asked
// for, with one note on standard error; read back, the transparent half shows that colour
// and the opaque half keeps its own. Targets that hold alpha, and opaque pictures, get no note.
TEST(Cli, TransparencyIsFlattenedForJpeg) {
    testutil::TempDir dir;
    // The left 16 columns become fully transparent but keep a red of 200 underneath, the right 16
    // stay opaque green. If the alpha were simply dropped, that red would show up in the JPEG and
    // miss each of the expected colours.
    Image rgba = new_image(Mode::RGBA, 32, 16, {0, 200, 0, 255});
    paste(rgba, new_image(Mode::RGBA, 16, 16, {200, 0, 0, 0}), new_image(Mode::L, 16, 16, {255}));
    save(rgba, dir.file("in.png"), with_dpi(150, 150));
    // The short form doubles each digit, so #F80 is ff, 88, 00, or 255, 136, 0. The note always
    // gives the colour as six lower-case digits, however it was asked for.
    const struct {
        std::string option, colour;
        int r, g, b;
    } cases[] = {
        {"", "#ffffff", 255, 255, 255},
        {" --background black", "#000000", 0, 0, 0},
        {" --background '#F80'", "#ff8800", 255, 136, 0},
        {" --background '#3366cc'", "#3366cc", 51, 102, 204},
    };
    for (const auto& c : cases) {
        const std::string out = dir.file("out.jpg");
        std::string stdout_text;
        // Calls run_command directly, not the cli helper, so that standard error goes to a file
        // and standard output can be checked on its own.
        const int status = testutil::run_command(std::string(QUILLMERE_CLI) + " convert " + dir.file("in.png") + " " +
                                                     out + c.option + " 2>" + dir.file("err.txt"),
                                                 &stdout_text);
        ASSERT_EQ(status, 0) << c.option;
        const std::vector<std::uint8_t> err = testutil::read_bytes(dir.file("err.txt"));
        const std::string note(err.begin(), err.end());
        // Compares all of standard error, so a second note or any other warning fails as well.
        EXPECT_EQ(note, "quillmere-cli: " + dir.file("in.png") + ": JPEG holds no transparency: flattened onto " +
                            c.colour + "\n");
        EXPECT_EQ(stdout_text, "");

        const Image back = load(out);
        ASSERT_EQ(back.mode(), Mode::RGB);
        // Three bytes a pixel, which the check for RGB above guarantees. Columns 4 and 27 lie well
        // away from the border at column 16, where JPEG's coarser colour samples could mix the two
        // halves.
        const std::uint8_t* clear = back.row(8) + 3 * 4;   // inside the transparent half
        const std::uint8_t* solid = back.row(8) + 3 * 27;  // inside the opaque half
        EXPECT_NEAR(clear[0], c.r, 3) << c.option;
        EXPECT_NEAR(clear[1], c.g, 3) << c.option;
        EXPECT_NEAR(clear[2], c.b, 3) << c.option;
        EXPECT_NEAR(solid[0], 0, 3) << c.option;
        EXPECT_NEAR(solid[1], 200, 3) << c.option;
        EXPECT_NEAR(get_dpi(back.info())->first, 150, 0.5) << c.option;
    }

    save(convert(rgba, Mode::RGB), dir.file("opaque.png"));
    // Each string is an input and an output name, split at the space below. Empty output means
    // that no note was printed.
    for (const std::string args : {"in.png kept.png", "in.png kept.webp", "opaque.png opaque.jpg"}) {
        const auto space = args.find(' ');
        CliRun r = cli("convert " + dir.file(args.substr(0, space)) + " " + dir.file(args.substr(space + 1)));
        ASSERT_EQ(r.status, 0) << args << "\n" << r.out;
        EXPECT_EQ(r.out, "") << args;
    }
    EXPECT_EQ(load(dir.file("kept.png")).mode(), Mode::RGBA);

    // In batch, one note per flattened file.
    save(rgba, dir.file("second.png"));
    CliRun r = cli("convert " + dir.file("in.png") + " " + dir.file("second.png") + " " + dir.file("opaque.png") +
                   " --to jpg --out-dir " + dir.file("batch") + " --background black");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, dir.file("in.png") + ": JPEG holds no transparency: flattened onto #000000")) << r.out;
    EXPECT_TRUE(contains(r.out, dir.file("second.png") + ": JPEG holds no transparency")) << r.out;
    // With the colon, the name matches the start of a note about that file and not a mere mention
    // of it.
    EXPECT_FALSE(contains(r.out, "opaque.png:")) << r.out;
    // Black has a red of 0, so the hidden red of 200 would be seen here if batch mode ignored the
    // background.
    EXPECT_NEAR(load(dir.file("batch/second.jpg")).row(8)[3 * 4], 0, 3);
}

// ---- batch conversion ----

// Each batch output is the very file single-file conversion writes with the same options,
// however many workers share the work; a one-sided resize keeps the aspect ratio.
TEST(CliBatch, WritesWhatSingleConversionWritesInParallel) {
    testutil::TempDir dir;
    std::string inputs;
    // Numbers 0, 3 and 6 are JPEG and the rest PNG, and each has its own width, so results swapped
    // between workers would show.
    for (int i = 0; i < 9; ++i) {
        const std::string name = dir.file("in" + std::to_string(i) + (i % 3 == 0 ? ".jpg" : ".png"));
        save(testutil::pattern_image(Mode::RGB, 60 + i, 40, i + 1), name, with_dpi(150, 150));
        inputs += " " + name;
    }
    const std::string ops = " --resize 40x --rotate 90 --quality 70";
    // Neither out nor out/deeper exists yet; the tool has to create the whole path.
    CliRun r = cli("convert" + inputs + " --to webp --out-dir " + dir.file("out/deeper") + " --jobs 4" + ops);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "9 of 9 files converted")) << r.out;
    EXPECT_FALSE(contains(r.out, "\033[")) << "progress codes when the output is no terminal";

    for (int i = 0; i < 9; ++i) {
        const std::string stem = "in" + std::to_string(i);
        const std::string in = dir.file(stem + (i % 3 == 0 ? ".jpg" : ".png"));
        ASSERT_EQ(cli("convert " + in + " " + dir.file(stem + ".single.webp") + ops).status, 0);
        ImageFile out = ImageFile::open(dir.file("out/deeper/" + stem + ".webp"));
        EXPECT_EQ(out.format(), "WEBP");
        // The resize to 40 wide gives a height of 1600 / (60 + i), rounded, and the turn makes
        // that the width: 27 for the first file (26.67) and 24 for the last (23.53).
        EXPECT_EQ(out.width(), static_cast<int>(std::lround(40.0 * 40 / (60 + i))));
        EXPECT_EQ(out.height(), 40);
        EXPECT_EQ(testutil::read_bytes(dir.file("out/deeper/" + stem + ".webp")),
                  testutil::read_bytes(dir.file(stem + ".single.webp")))
            << stem;
    }
}

// A JPEG that shrinks to half or less is decoded at reduced scale: the size is exact and
// the picture stays what a full decode and resize give.
TEST(CliBatch, ShrinksLargeJpegsWhileDecoding) {
    testutil::TempDir dir;
    SaveOptions q95 = with_dpi(240, 240);
    q95.quality = 95;
    save(resize(testutil::pattern_image(Mode::RGB, 40, 30), 400, 300), dir.file("big.jpg"), q95);
    // With only the width given, the height follows from 300 * 150 / 400 = 112.5 and is rounded up
    // to 113, the size the second command spells out.
    ASSERT_EQ(cli("convert " + dir.file("big.jpg") + " --to png --resize 150x --out-dir " + dir.file("out")).status, 0);
    ASSERT_EQ(cli("convert " + dir.file("big.jpg") + " " + dir.file("single.png") + " --resize 150x113").status, 0);
    const Image batch = load(dir.file("out/big.png")), single = load(dir.file("single.png"));
    // ASSERT, because the loop below walks both pictures by the byte count of this one; a wrong
    // size has to stop the test first.
    ASSERT_EQ(batch.width(), 150);
    ASSERT_EQ(batch.height(), 113);
    EXPECT_NEAR(get_dpi(batch.info())->first, 240, 0.5);
    double sum = 0;
    // The bytes are promoted to int before the subtraction, so a negative difference does not wrap
    // round.
    for (std::size_t i = 0; i < batch.byte_size(); ++i) sum += std::abs(batch.data()[i] - single.data()[i]);
    EXPECT_LE(sum / static_cast<double>(batch.byte_size()), 3.0);
}

// A bad file is reported and skipped, the others are written, and the status says so.
// Existing outputs stay unless --overwrite is given; two inputs never share one output.
TEST(CliBatch, ReportsFailuresAndKeepsExistingFiles) {
    testutil::TempDir dir;
    save(testutil::pattern_image(Mode::RGB, 40, 20), dir.file("a.png"));
    save(testutil::pattern_image(Mode::RGB, 40, 20, 2), dir.file("b.png"));
    save(testutil::pattern_image(Mode::RGB, 40, 20, 3), dir.file("b.bmp"));
    testutil::write_bytes(dir.file("broken.png"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
    std::filesystem::create_directory(dir.file("folder.png"));
    const std::vector<std::uint8_t> kept = {'o', 'l', 'd'};
    std::filesystem::create_directory(dir.file("out"));
    testutil::write_bytes(dir.file("out/a.gif"), kept);

    // The tally for these five: a.png finds a.gif already there and is left alone, broken.png is
    // no image, b.png is converted, b.bmp claims the same b.gif, and folder.png is a directory.
    // That makes 1 converted, 3 failed and 1 not overwritten.
    const std::string inputs = " " + dir.file("a.png") + " " + dir.file("broken.png") + " " + dir.file("b.png") +
                               " " + dir.file("b.bmp") + " " + dir.file("folder.png");
    CliRun r = cli("convert" + inputs + " --to gif --out-dir " + dir.file("out"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "1 of 5 files converted")) << r.out;
    EXPECT_TRUE(contains(r.out, "3 failed, 1 not overwritten")) << r.out;
    EXPECT_TRUE(contains(r.out, "broken.png: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "folder.png: is a folder")) << r.out;
    EXPECT_TRUE(contains(r.out, "b.bmp: would write")) << r.out;
    EXPECT_TRUE(contains(r.out, "--overwrite")) << r.out;
    EXPECT_EQ(testutil::read_bytes(dir.file("out/a.gif")), kept);
    EXPECT_EQ(ImageFile::open(dir.file("out/b.gif")).format(), "GIF");

    // The same output a.gif, which held three plain letters until now, has to open as a GIF after
    // this run.
    r = cli("convert " + dir.file("a.png") + " " + dir.file("b.png") + " --to gif --overwrite --out-dir " + dir.file("out"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ImageFile::open(dir.file("out/a.gif")).format(), "GIF");
}

// Workers that save at the same moment must not disturb the process's umask: every output
// gets the permissions it gives, however the saves interleave. (Reading the umask by setting
// it was a race that left a few of a thousand files writable by everyone in about one run of
// four.)
TEST(CliBatch, EveryOutputGetsTheUmasksPermissions) {
    testutil::TempDir dir;
    std::string inputs;
    // Many tiny pictures keep the decoding short and the saves frequent, which gives the four
    // workers many chances to overlap.
    for (int i = 0; i < 1000; ++i) {
        const std::string name = dir.file("in" + std::to_string(i) + ".png");
        save(testutil::pattern_image(Mode::L, 2, 2, i + 1), name);
        inputs += " " + name;
    }
    std::string out;
    // The umask is set in the shell that starts the tool, which inherits it; the test process
    // keeps its own. A new file's 0666 without the bits of 022 is 0644.
    const std::string command = "umask 022 && " + std::string(QUILLMERE_CLI) + " convert" + inputs +
                                " --to bmp --jobs 4 --out-dir " + dir.file("out") + " 2>&1";
    ASSERT_EQ(testutil::run_command(command, &out), 0) << out;
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("out"))) {
        EXPECT_EQ(entry.status().permissions(), std::filesystem::perms(0644)) << entry.path();
        ++checked;
    }
    // Without this count, an empty or half-filled folder would pass the loop unnoticed.
    EXPECT_EQ(checked, 1000);
}

// --out names each output from its input; without --to the input's extension stays.
TEST(CliBatch, OutputPatternAndHeightOnlyResize) {
    testutil::TempDir dir;
    std::filesystem::create_directory(dir.file("pics"));
    save(testutil::pattern_image(Mode::RGB, 90, 60), dir.file("pics/wide.png"));
    save(testutil::pattern_image(Mode::L, 30, 60), dir.file("pics/tall.tif"));
    // Only the height is given: 90x60 becomes 30x20 and 30x60 becomes 10x20. The pattern is filled
    // in for each input, so both outputs land beside their sources and keep their own extensions.
    CliRun r = cli("convert " + dir.file("pics/wide.png") + " " + dir.file("pics/tall.tif") +
                   " --resize x20 --out '{dir}/{name}-small.{ext}'");
    ASSERT_EQ(r.status, 0) << r.out;
    ImageFile wide = ImageFile::open(dir.file("pics/wide-small.png"));
    EXPECT_EQ(wide.width(), 30);
    EXPECT_EQ(wide.height(), 20);
    ImageFile tall = ImageFile::open(dir.file("pics/tall-small.tif"));
    EXPECT_EQ(tall.format(), "TIFF");
    EXPECT_EQ(tall.width(), 10);
    EXPECT_EQ(tall.mode(), Mode::L);
}

// On a terminal a progress line rewrites itself: count, rate and file.
TEST(CliBatch, ShowsProgressOnATerminal) {
    if (testutil::run_command("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) for a terminal";
    testutil::TempDir dir;
    save(testutil::pattern_image(Mode::RGB, 20, 20), dir.file("one.png"));
    save(testutil::pattern_image(Mode::RGB, 20, 20, 2), dir.file("two.png"));
    std::string out;
    // A single worker fixes the order, so two.png is the last file the progress line names.
    const std::string command = std::string(QUILLMERE_CLI) + " convert " + dir.file("one.png") + " " +
                                dir.file("two.png") + " --to bmp --jobs 1";
    // script(1) runs the command on a pseudo-terminal, and its -e option passes on the command's
    // exit status, without which the check for 0 would prove nothing about the tool. The record it
    // would keep goes to /dev/null.
    ASSERT_EQ(testutil::run_command("script -qec '" + command + "' /dev/null", &out), 0) << out;
    // The carriage return goes back to the start of the line and the escape code erases it, so a
    // shorter text leaves no rest of a longer one.
    EXPECT_TRUE(contains(out, "\r\033[K[1/2] ")) << out;
    EXPECT_TRUE(contains(out, "files/s  two.png")) << out;
    EXPECT_TRUE(contains(out, "2 of 2 files converted")) << out;
}

TEST(CliBatch, UsageMistakesDoNoWork) {
    testutil::TempDir dir;
    save(testutil::pattern_image(Mode::RGB, 8, 8), dir.file("a.png"));
    const std::string a = dir.file("a.png");
    const std::string out = " --out-dir " + dir.file("never");
    // The first case has three names and no --out-dir, so it fits no single conversion and the
    // message must point to the missing option. A resize with neither side and one with a side of
    // 0 are different mistakes and get different messages.
    const struct {
        std::string args, message;
    } cases[] = {
        {a + " " + a + " " + dir.file("never/b.png"), "--out-dir"},
        {a + " --to xyz" + out, "--to"},
        {a + " --to png --out x" + out, "not both"},
        {a + " --to png --jobs 0" + out, "--jobs"},
        {a + " --to png --resize x" + out, "WxH"},
        {a + " --to png --resize 0x" + out, "at least 1"},
        {"--to png" + out, "at least one input"},
    };
    for (const auto& c : cases) {
        CliRun r = cli("convert " + c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, c.message)) << c.args << "\n" << r.out;
    }
    // The first case aims into this folder too, so its absence shows that no case got as far as
    // creating its output place.
    EXPECT_FALSE(std::filesystem::exists(dir.file("never")));
}

// The phone and web formats go through the same table: read by content, written by --to or
// by the target's extension, each output readable by the format's own decoder.
TEST(CliBatch, ConvertsToAndFromHeifAvifAndJxl) {
    testutil::TempDir dir;
    const std::string heic = std::string(QUILLMERE_FUZZ_FIXTURES) + "/heif/quadrants-transverse.heic";
    CliRun info = cli("info " + heic);
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_TRUE(contains(info.out, R"("format": "HEIF", "frames": [{"mode": "RGB", "width": 32, "height": 64}])")) << info.out;

    // The JPEG has to come out as wide as info said the HEIF is, so both commands must agree on
    // which way up the picture stands.
    ASSERT_EQ(cli("convert " + heic + " " + dir.file("upright.jpg")).status, 0);
    EXPECT_EQ(ImageFile::open(dir.file("upright.jpg")).width(), 32);

    save(testutil::pattern_image(Mode::RGBA, 50, 40), dir.file("a.png"));
    std::filesystem::copy_file(heic, dir.file("b.heic"));
    for (const char* format : {"avif", "jxl"}) {
        SCOPED_TRACE(format);
        CliRun r = cli("convert " + dir.file("a.png") + " " + dir.file("b.heic") + " --to " + format + " --out-dir " +
                       dir.file(format) + " --quality 80");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "2 of 2 files converted")) << r.out;
        for (const char* stem : {"a", "b"}) {
            const std::string out = dir.file(std::string(format) + "/" + stem + "." + format);
            EXPECT_EQ(ImageFile::open(out).format(), std::string(format) == "avif" ? "AVIF" : "JXL");
            const std::string decoder = std::string(format) == "avif" ? "avifdec " : "djxl ";
            // avifdec and djxl are separate programs, so this shows the files can be read outside
            // plume. Both must be installed, as nothing here skips the test. Each round writes
            // check.png anew, and the width of 50 or 32 tells whose picture it is.
            EXPECT_EQ(testutil::run_command(decoder + out + " " + dir.file("check.png") + " >/dev/null 2>&1"), 0) << out;
            EXPECT_EQ(ImageFile::open(dir.file("check.png")).width(), std::string(stem) == "a" ? 50 : 32);
        }
    }
}

// A picture in a mode the target cannot store (palette, grey) is brought into one it can,
// so a GIF converts to JPEG and a grey PNG to WebP; the pixels survive the trip.
TEST(Cli, ConvertsIntoAModeTheTargetStores) {
    testutil::TempDir dir;
    testutil::sh("convert-im6.q16 -size 40x30 gradient:red-blue -colors 16 " + testutil::q(dir.file("palette.gif")));
    testutil::sh("convert-im6.q16 -size 40x30 gradient: -colorspace Gray -depth 8 " + testutil::q(dir.file("grey.png")));
    // Pins the starting point: if the tool that made these files stored them in another mode, the
    // conversions below would not exercise palette and grey at all.
    ASSERT_EQ(ImageFile::open(dir.file("palette.gif")).mode(), Mode::P);
    ASSERT_EQ(ImageFile::open(dir.file("grey.png")).mode(), Mode::L);
    for (const auto& [in, out] : {std::pair{"palette.gif", "palette.jpg"}, std::pair{"palette.gif", "palette.webp"},
                                  std::pair{"grey.png", "grey.webp"}, std::pair{"grey.png", "grey.jpg"}}) {
        SCOPED_TRACE(out);
        CliRun r = cli(std::string("convert ") + dir.file(in) + " " + dir.file(out));
        ASSERT_EQ(r.status, 0) << r.out;
        // Both sides are brought to RGB before the comparison, since the source is palette or grey
        // and the output's mode depends on its format.
        const Image source = convert(ImageFile::open(dir.file(in)).image(), Mode::RGB);
        // Lossy targets; the palette's hard colour edges lose most to chroma subsampling.
        const int tolerance = std::string(in) == "palette.gif" ? 48 : 12;
        EXPECT_LE(testutil::max_difference(convert(ImageFile::open(dir.file(out)).image(), Mode::RGB), source), tolerance);
    }
}
