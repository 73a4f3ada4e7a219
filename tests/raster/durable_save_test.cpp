// SPDX-License-Identifier: MIT
// The folder sync after a save's rename, seen through the seam the write path calls it by:
// every way of writing a file issues it for the file's own folder, after the new file is in
// place, and a failed sync fails the save with a message that says the file was written.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plume/error.h"
#include "plume/file.h"
#include "raster/file_write.h"
#include "test_util.h"

namespace fs = std::filesystem;
using plume::Error;
using plume::Image;
using plume::Mode;

namespace {

struct Synced {
    std::string folder;
    bool file_in_place = false;  // the renamed file was already there when the sync came
};
std::vector<Synced> synced;
std::string watched_file;
int sync_result = 0;

int recording_sync(const std::string& folder) {
    synced.push_back({folder, fs::exists(watched_file)});
    return sync_result;
}

// Puts the recording sync in place for one test, and the real one back after it.
class DurableSave : public ::testing::Test {
protected:
    void SetUp() override {
        synced.clear();
        sync_result = 0;
        previous_ = plume::detail::set_folder_sync(recording_sync);
    }
    void TearDown() override { plume::detail::set_folder_sync(previous_); }

private:
    plume::detail::FolderSync previous_ = nullptr;
};

}  // namespace

TEST_F(DurableSave, EveryWriteSyncsTheFileFolderAfterTheRename) {
    testutil::TempDir dir;
    fs::create_directory(dir.path() / "sub");
    const Image picture = testutil::pattern_image(Mode::RGB, 16, 8);
    const std::string source = dir.file("source.jpg");
    plume::save(picture, source);

    const std::string whole = (dir.path() / "sub" / "whole.png").string();
    const std::string banded = (dir.path() / "sub" / "banded.jpg").string();
    fs::create_symlink(whole, dir.file("link.png"));
    synced.clear();

    watched_file = whole;
    plume::save(picture, whole);
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(fs::path(synced[0].folder), dir.path() / "sub");
    EXPECT_TRUE(synced[0].file_in_place);

    // Through a link, the folder that gets the rename is the one of the file it names.
    plume::save(picture, dir.file("link.png"));
    ASSERT_EQ(synced.size(), 2u);
    EXPECT_EQ(fs::path(synced[1].folder), dir.path() / "sub");

    watched_file = banded;
    plume::ImageFile file = plume::ImageFile::open(source);
    ASSERT_TRUE(file.can_save_in_bands(banded, {}));
    file.save_in_bands(banded, file.info(), {});
    ASSERT_EQ(synced.size(), 3u);
    EXPECT_EQ(fs::path(synced[2].folder), dir.path() / "sub");
    EXPECT_TRUE(synced[2].file_in_place);
}

TEST_F(DurableSave, FailedSyncIsAnErrorAndKeepsTheNewFile) {
    testutil::TempDir dir;
    const std::string target = dir.file("photo.png");
    plume::save(testutil::pattern_image(Mode::RGB, 5, 5, 1), target);
    const Image newer = testutil::pattern_image(Mode::RGB, 7, 3, 2);

    sync_result = EIO;
    try {
        plume::save(newer, target);
        ADD_FAILURE() << "the save reported no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), ("saved \"photo.png\", but could not make the save safe from a power cut: " +
                                std::string(std::strerror(EIO))).c_str());
    }
    // Complete and in place: the new picture, not the old one and not a half.
    const Image back = plume::load(target);
    EXPECT_EQ(back.width(), 7);
    EXPECT_EQ(back.height(), 3);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);  // no temporary left

    // A save that fails before the rename never reaches the sync.
    synced.clear();
    EXPECT_THROW(plume::save(testutil::pattern_image(Mode::RGBA, 2, 2), dir.file("no.jpg")), Error);
    EXPECT_TRUE(synced.empty());
}

TEST(FolderSync, RealFoldersSyncAndMissingOnesFail) {
    testutil::TempDir dir;
    EXPECT_EQ(plume::detail::sync_folder(dir.path().string()), 0);
    EXPECT_EQ(plume::detail::sync_folder((dir.path() / "missing").string()), ENOENT);
}
