// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "raster/codecs/codec.h"
#include "plume/error.h"
#include "plume/file.h"
#include "plume/image.h"
#include "test_util.h"

using namespace plume;

TEST(Image, CopiesSharePixelsUntilWritten) {
    Image a = testutil::pattern_image(Mode::RGB, 64, 32);
    a.info()["dpi"] = RealPair{300, 300};
    a.set_format("PNG");
    Image b = a.copy();
    // Has to be checked before the first mutable access to b, since that is what separates the
    // two.
    EXPECT_TRUE(b.shares_pixels_with(a));
    EXPECT_EQ(b.format(), "");
    EXPECT_EQ(a.format(), "PNG");
    // Metadata travels with the copy, while the format stays behind with the original.
    EXPECT_EQ(get_dpi(b.info()), (RealPair{300, 300}));
    // Flipping every bit guarantees a different byte whatever the pattern holds. Row 1 is compared
    // afterwards to show that b received the whole picture and not just the row written.
    b.mutable_row(0)[0] ^= 0xff;
    EXPECT_FALSE(b.shares_pixels_with(a));
    EXPECT_NE(a.row(0)[0], b.row(0)[0]);
    EXPECT_EQ(a.row(1)[5], b.row(1)[5]);
}

// A large buffer freed or prepared is kept back for the next image of its size: a new image
// still starts from zeros, and two live images never share it.
TEST(Image, ReusedLargeBuffersStartCleanAndAreNeverShared) {
    const int w = 3000, h = 2000;  // 18 MB
    const auto all_zero = [](const Image& img) {
        return std::all_of(img.data(), img.data() + img.byte_size(), [](std::uint8_t v) { return v == 0; });
    };
    // Round 0 takes up the buffer just freed by used; round 1 goes through one made ready in
    // advance. The inner braces matter, as used must be destroyed before fresh is created.
    for (int round = 0; round < 2; ++round) {
        {
            Image used = Image::uninitialized(Mode::RGB, w, h);
            std::memset(used.mutable_data(), 0xab, used.byte_size());
        }
        if (round == 1) prepare_pixel_buffer(std::size_t(w) * h * 3);  // replaces the freed one
        Image fresh(Mode::RGB, w, h);
        EXPECT_TRUE(all_zero(fresh));
        // fresh is still alive here, so its buffer must not be handed out again. Filling other and
        // checking fresh once more would reveal an overlap that differing start addresses alone
        // would miss.
        Image other = Image::uninitialized(Mode::RGB, w, h);
        EXPECT_NE(other.data(), fresh.data());
        std::memset(other.mutable_data(), 0xcd, other.byte_size());
        EXPECT_TRUE(all_zero(fresh));
        EXPECT_TRUE(all_zero(Image(Mode::L, w, h)));  // another size after a freed one
    }
}

TEST(Image, RefusesHugeAndNegativeSizes) {
    // Each side is modest by itself; it is their product, 2^29 or 536,870,912 pixels, that must be
    // refused.
    EXPECT_THROW(Image(Mode::L, 1 << 15, 1 << 14), Error);
    EXPECT_THROW(Image(Mode::L, -1, 5), Error);
    EXPECT_NO_THROW(Image(Mode::L, 0, 5));
}

TEST(Modes, NamesRoundTrip) {
    for (const char* name : {"1", "L", "P", "RGB", "RGBA", "CMYK", "YCbCr", "LAB", "HSV", "I", "F", "LA"}) {
        auto m = parse_mode(name);
        // Stops the test on an empty result, because the next line dereferences it.
        ASSERT_TRUE(m) << name;
        EXPECT_EQ(mode_name(*m), name);
    }
    // Mode names are case-sensitive, unlike the file extensions further down.
    EXPECT_FALSE(parse_mode("rgb"));
}

TEST(Files, UnknownContentAndExtensionsAreNamed) {
    testutil::TempDir dir;
    const std::string junk = dir.file("notes.png");
    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // load reads it.
    std::ofstream(junk) << "hello, this is text";
    try {
        load(junk);
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("notes.png"), std::string::npos) << e.what();
    }
    EXPECT_THROW(load(dir.file("missing.png")), Error);

    // A valid picture, so the saves below can fail only because of the file name.
    Image img(Mode::RGB, 4, 4);
    try {
        save(img, dir.file("out.xyz"));
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(".xyz"), std::string::npos) << e.what();
    }
    EXPECT_THROW(save(img, dir.file("noext")), Error);
    // The lookup ignores case and takes the extension with or without its dot.
    EXPECT_EQ(format_for_extension(".JPG"), "JPEG");
    EXPECT_EQ(format_for_extension("tif"), "TIFF");
    EXPECT_FALSE(format_for_extension(".xyz"));
}

TEST(Files, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    testutil::TempDir dir;
    const std::string target = dir.file("keep.jpg");
    std::ofstream(target) << "precious";
    Image img(Mode::RGBA, 8, 8);
    EXPECT_THROW(save(img, target), Error);  // JPEG cannot store RGBA
    std::ifstream in(target);
    // The empty braces are the end-of-stream iterator, so this reads the whole file. The extra
    // parentheses keep the line from being parsed as a function declaration.
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "precious");
    // Only keep.jpg may be in the folder; a temporary left behind would make the count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The atomic rename would otherwise replace a read-only file (and root passes every access
// check), so the refusal must come from the mode bits, directly or through a link.
TEST(Files, ReadOnlyFileIsRefusedAndKept) {
    namespace fs = std::filesystem;
    testutil::TempDir dir;
    const std::string target = dir.file("locked.png");
    const Image original = testutil::pattern_image(Mode::RGB, 6, 4);
    save(original, target);
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink(target, dir.file("link.png"));
    const auto before = testutil::read_bytes(target);

    // The link's own name must not get round the check: what counts is the file it leads to.
    for (const std::string& name : {target, dir.file("link.png")}) {
        try {
            // A picture of another size and pattern, so that any write that slipped through shows
            // up in the byte comparison below.
            save(testutil::pattern_image(Mode::RGB, 3, 3, 7), name);
            // Records the failure without leaving the test, so the link is still tried if the
            // direct save wrongly succeeds.
            ADD_FAILURE() << name << " was written";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(testutil::read_bytes(target), before);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The two entries are the locked file and the link to it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);  // no temporary left

    // Adds the one missing bit and leaves the others alone. The save that follows shows that the
    // read-only mode was the sole reason for the refusals.
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_NO_THROW(save(original, target));  // writable again: replaced as usual
}
