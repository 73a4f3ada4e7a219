// SPDX-License-Identifier: MIT
// Plume's warnings reach one handler; the default prints the notes on standard error, as
// "plume: " and the text, and keeps the codec libraries' remarks quiet.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "plume/file.h"
#include "plume/metadata.h"
#include "plume/warnings.h"
#include "test_util.h"

using namespace plume;

namespace {

// An EXIF block whose EXIF directory pointer leads back to its first directory.
const Bytes kLoopingExif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};

using Seen = std::vector<std::pair<WarningKind, std::string>>;

// Collects every warning while it lives, then puts the default back.
class Collector {
public:
    Collector() {
        EXPECT_FALSE(set_warning_handler([this](WarningKind kind, const std::string& text) {
            seen.emplace_back(kind, text);
        }));  // the default was installed
    }
    ~Collector() { set_warning_handler({}); }
    Seen seen;
};

void save_with_looping_exif(const std::string& path) {
    Image image = testutil::pattern_image(Mode::RGB, 8, 6);
    image.info()[key::exif] = kLoopingExif;
    save(image, path);
}

}  // namespace

TEST(Warnings, NotesGoToTheHandlerOrToStandardError) {
    testutil::TempDir dir;
    {
        Collector collector;
        save_with_looping_exif(dir.file("a.png"));
        EXPECT_EQ(collector.seen, (Seen{{WarningKind::Note, "EXIF data dropped: the EXIF directory loops back to a directory read before"}}));
    }
    testing::internal::CaptureStderr();
    save_with_looping_exif(dir.file("b.png"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "plume: EXIF data dropped: the EXIF directory loops back to a directory read before\n");
    EXPECT_EQ(load(dir.file("b.png")).width(), 8);  // the picture is written all the same
}

TEST(Warnings, LibtiffRemarksReachOnlyAHandler) {
    // A TIFF with a tag libtiff does not know (317, the predictor, on an uncompressed page).
    const std::filesystem::path file = testutil::corpus_dir() / "image-rs-tiff/images/extra_bits_gray_8b.tiff";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "corpus not present";
    {
        Collector collector;
        EXPECT_FALSE(load(file.string()).empty());
        ASSERT_FALSE(collector.seen.empty());
        EXPECT_EQ(collector.seen[0],
                  std::make_pair(WarningKind::Remark,
                                 std::string("libtiff: TIFFReadDirectory: Unknown field with tag 317 (0x13d) encountered")));
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load(file.string()).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A handler may hand over to another from inside a call; the next warning goes to the new one.
TEST(Warnings, AHandlerMayReplaceItself) {
    int first = 0;
    int second = 0;
    set_warning_handler([&](WarningKind, const std::string&) {
        ++first;
        set_warning_handler([&](WarningKind, const std::string&) { ++second; });
    });
    warn("one");
    warn("two");
    set_warning_handler({});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}
