// SPDX-License-Identifier: MIT
// quillmere-cli convert never writes over one of its own inputs unless --in-place asks for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "plume/file.h"
#include "plume/ops.h"
#include "test_util.h"

using namespace plume;
namespace fs = std::filesystem;

namespace {

struct CliRun {
    int status;
    std::string out, err;
};

CliRun cli(const testutil::TempDir& dir, const std::string& args) {
    CliRun r;
    const std::string err_file = (dir.path().parent_path() / (dir.path().filename().string() + ".err")).string();
    r.status = testutil::run_command(std::string(QUILLMERE_CLI) + " " + args + " 2>" + testutil::q(err_file), &r.out);
    const std::vector<std::uint8_t> err = testutil::read_bytes(err_file);
    r.err.assign(err.begin(), err.end());
    fs::remove(err_file);
    return r;
}

// Every entry of a folder tree: a file's bytes, a link's target, a folder's mark.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            seen[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            seen[name] = "folder";
        } else {
            const std::vector<std::uint8_t> bytes = testutil::read_bytes(entry.path());
            seen[name] = std::string(bytes.begin(), bytes.end());
        }
    }
    return seen;
}

// A refused run: status 2, one line on standard error that says why, nothing written.
void expect_refused(const CliRun& r, const std::string& why) {
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("quillmere-cli: refusing to convert: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

std::string in(const testutil::TempDir& dir, const std::string& name) { return testutil::q(dir.file(name)); }

}  // namespace

// Two names are IN and OUT whatever follows: --overwrite no longer makes OUT a second input
// (which re-encoded IN in place); with three or more names and no rule for new names every
// output would be its input, so the run is refused before any work.
TEST(CliInputs, OverwriteNeverRewritesTheInputs) {
    testutil::TempDir dir;
    fs::copy_file(std::string(QUILLMERE_FUZZ_FIXTURES) + "/heif/quadrants-transverse.heic", dir.file("photo.heic"));
    const std::vector<std::uint8_t> heic = testutil::read_bytes(dir.file("photo.heic"));

    CliRun r = cli(dir, "convert " + in(dir, "photo.heic") + " " + in(dir, "photo.jpg") + " --overwrite");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::read_bytes(dir.file("photo.heic")), heic);
    EXPECT_EQ(ImageFile::open(dir.file("photo.jpg")).format(), "JPEG");
    // An existing OUT is replaced, with or without --overwrite, as before.
    for (const char* option : {" --overwrite", ""}) {
        save(testutil::pattern_image(Mode::RGB, 8, 8), dir.file("photo.jpg"));
        r = cli(dir, "convert " + in(dir, "photo.heic") + " " + in(dir, "photo.jpg") + option);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ImageFile::open(dir.file("photo.jpg")).width(), 32) << option;
        EXPECT_EQ(testutil::read_bytes(dir.file("photo.heic")), heic);
    }

    for (int i = 0; i < 4; ++i) save(testutil::pattern_image(Mode::RGB, 20, 10, i + 1), dir.file("p" + std::to_string(i) + ".jpg"));
    const auto before = snapshot(dir.path());
    const std::string jpgs = " " + in(dir, "p0.jpg") + " " + in(dir, "p1.jpg") + " " + in(dir, "p2.jpg") + " " + in(dir, "p3.jpg");
    for (const std::string options : {" --overwrite --quality 80", " --quality 80", " --jobs 2 --overwrite"}) {
        SCOPED_TRACE(options);
        expect_refused(cli(dir, "convert" + jpgs + options), "p0.jpg would be written over itself (and 3 more); give --to, --out-dir or --out");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    // One name is no conversion at all.
    r = cli(dir, "convert " + in(dir, "p0.jpg") + " --overwrite");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("convert needs IN and OUT"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(dir.path()), before);
}

// The same file by another name: a symbolic link, a hard link, a folder reached through a
// link, or another input's name. Each is refused before anything is written, even the
// outputs that would have been new files.
TEST(CliInputs, AnOutputThatIsAnInputByAnyNameIsRefused) {
    testutil::TempDir dir;
    save(testutil::pattern_image(Mode::RGB, 20, 10), dir.file("a.png"));
    save(testutil::pattern_image(Mode::RGB, 20, 10, 2), dir.file("b.png"));
    save(testutil::pattern_image(Mode::RGB, 20, 10, 3), dir.file("a.jpg"));
    fs::create_symlink("a.png", dir.file("link.png"));
    fs::create_hard_link(dir.file("a.png"), dir.file("hard.png"));
    fs::create_directory(dir.file("sub"));
    fs::create_directory_symlink("..", dir.file("sub/up"));
    const auto before = snapshot(dir.path());

    const struct {
        std::string args, why;
    } cases[] = {
        {in(dir, "a.png") + " " + in(dir, "link.png"), "a.png would be written over itself (through " + dir.file("link.png") + "); name another OUT"},
        {in(dir, "a.png") + " " + in(dir, "hard.png") + " --overwrite --rotate 90", "(through " + dir.file("hard.png") + ")"},
        {in(dir, "a.png") + " " + in(dir, "a.png"), "a.png would be written over itself; name another OUT, or give --in-place"},
        {in(dir, "b.png") + " " + in(dir, "a.png") + " --to png --out-dir " + in(dir, "sub/up"), "b.png would be written over itself (through"},
        {in(dir, "b.png") + " " + in(dir, "a.png") + " " + in(dir, "a.jpg") + " --to jpg --in-place",
         dir.file("a.jpg") + ", the output of " + dir.file("a.png") + ", is the input " + dir.file("a.jpg") + "; give"},
        {in(dir, "b.png") + " " + in(dir, "a.png") + " --out '{dir}/hard.{ext}'",
         dir.file("hard.png") + ", the output of " + dir.file("b.png") + ", is the input " + dir.file("a.png") + " (and 1 more)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        expect_refused(cli(dir, "convert " + c.args), c.why);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// --in-place replaces each input with its conversion, atomically: no temporary file is
// left beside it, and a link stays a link.
TEST(CliInputs, InPlaceReplacesEachInputWhenAsked) {
    testutil::TempDir dir;
    const Image a = testutil::pattern_image(Mode::RGB, 40, 20);
    save(a, dir.file("a.png"));
    fs::create_symlink("a.png", dir.file("link.png"));
    CliRun r = cli(dir, "convert " + in(dir, "a.png") + " " + in(dir, "link.png") + " --in-place --rotate 90");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(load(dir.file("a.png")).same_pixels(transpose(a, Transpose::Rotate90Clockwise)));
    EXPECT_TRUE(fs::is_symlink(dir.file("link.png")));

    for (int i = 0; i < 3; ++i) save(testutil::pattern_image(Mode::RGB, 30, 30, i + 1), dir.file("p" + std::to_string(i) + ".jpg"));
    r = cli(dir, "convert " + in(dir, "p0.jpg") + " " + in(dir, "p1.jpg") + " " + in(dir, "p2.jpg") +
                     " --in-place --resize 15x --quality 60");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 of 3 files converted"), std::string::npos) << r.out;
    for (int i = 0; i < 3; ++i) {
        ImageFile file = ImageFile::open(dir.file("p" + std::to_string(i) + ".jpg"));
        EXPECT_EQ(file.width(), 15);
        EXPECT_EQ(std::get<std::int64_t>(file.image().info().at("quality")), 60);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "link.png", "p0.jpg", "p1.jpg", "p2.jpg"}));

    // IN alone, or IN and OUT the same name; any number of files through --to.
    r = cli(dir, "convert " + in(dir, "p0.jpg") + " --in-place --resize 8x");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ImageFile::open(dir.file("p0.jpg")).width(), 8);
    r = cli(dir, "convert " + in(dir, "p0.jpg") + " " + in(dir, "p0.jpg") + " --in-place --resize 5x");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ImageFile::open(dir.file("p0.jpg")).width(), 5);
    r = cli(dir, "convert " + in(dir, "p1.jpg") + " " + in(dir, "p2.jpg") + " --to jpg --in-place --resize 4x");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ImageFile::open(dir.file("p2.jpg")).width(), 4);

    // Two files a wildcard matched are not taken for IN and OUT when --in-place is given.
    const auto before = snapshot(dir.path());
    expect_refused(cli(dir, "convert " + in(dir, "p1.jpg") + " " + in(dir, "p2.jpg") + " --in-place --quality 80"),
                   "and OUT, " + dir.file("p2.jpg") + ", is another file; to convert several files in place, add --to");
    EXPECT_EQ(snapshot(dir.path()), before);
}
