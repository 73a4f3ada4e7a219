// SPDX-License-Identifier: MIT
// ICO codec: the public reference icons, frames and their order (deepest first among entries of
// one size), damaged directories, and the writer checked with icoutils.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "raster/codecs/dib.h"
#include "plume/error.h"
#include "plume/file.h"
#include "plume/image.h"
#include "plume/ops.h"
#include "test_util.h"

using namespace plume;
using testutil::read_bytes;
using testutil::write_bytes;
using testutil::max_difference;
namespace fs = std::filesystem;

namespace {

fs::path ico_dir() { return testutil::corpus_dir() / "mozilla-ico"; }

#define REQUIRE_CORPUS() REQUIRE_CORPUS_PATH(ico_dir())




// Comparison and streaming let gtest compare whole vectors of sizes and print them as "48x48" in
// failures and traces.
struct Size {
    int width, height;
    friend bool operator==(const Size&, const Size&) = default;
};
std::ostream& operator<<(std::ostream& os, const Size& s) { return os << s.width << "x" << s.height; }

// Every frame's size, in directory order, then checks the end-of-frames signal.
std::vector<Size> frame_sizes(ImageFile& file) {
    // Frames are sought from 0 until seek returns false, so the call leaves the file's position
    // moved; tests that care about the presented frame must look at it first.
    std::vector<Size> sizes;
    for (int n = 0; file.seek(n); ++n) sizes.push_back({file.width(), file.height()});
    // The loop has already seen seek fail at the count itself. This tries one index further: with
    // three frames the loop ends at 3 and this asks for 4. EXPECT is used because gtest's ASSERT
    // macros need a function returning void.
    EXPECT_FALSE(file.seek(static_cast<int>(sizes.size()) + 1));
    return sizes;
}

// ---- ICO files built by hand

std::vector<std::uint8_t> bitmap_entry(const Image& rgba) {
    // The bytes are a bare entry payload without any directory, ready to be passed to make_ico.
    MemoryOutput out;
    DibWriter(rgba, {.icon = true, .format = "ICO"}).write(out);
    return std::move(out.bytes);
}

// Writes the low 16 bits with the low byte first, whatever the host's byte order: 4000 (0x0FA0)
// becomes A0 0F.
void put_u16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
    put_u16(p, v & 0xFFFF);
    put_u16(p + 2, v >> 16);
}

// An ICO file of the given entry payloads; the directory's one-byte sizes are given apart,
// so a test can make them disagree with the payload.
std::vector<std::uint8_t> make_ico(const std::vector<std::vector<std::uint8_t>>& payloads,
                                   const std::vector<Size>& directory_sizes) {
    // Six header bytes and 16 per directory entry, zeroed so that the reserved fields and the
    // palette count need no writing. directory_sizes must hold at least as many elements as
    // payloads.
    std::vector<std::uint8_t> file(6 + 16 * payloads.size(), 0);
    // Type 1 marks the file as an icon.
    put_u16(file.data() + 2, 1);
    put_u16(file.data() + 4, static_cast<unsigned>(payloads.size()));
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        // The pointer is taken afresh for each entry and is dead after the insert below, which may
        // reallocate the vector. All fields of an entry must therefore be written before its
        // payload is appended.
        std::uint8_t* e = file.data() + 6 + 16 * i;
        // The cast keeps one byte, so a side of 256 is stored as 0, which is how the format spells
        // 256.
        e[0] = static_cast<std::uint8_t>(directory_sizes[i].width);
        e[1] = static_cast<std::uint8_t>(directory_sizes[i].height);
        put_u16(e + 4, 1);
        // The directory claims 32 bits for every entry, whatever its payload. Tests on depth order
        // thus depend on the depth found in the payload itself.
        put_u16(e + 6, 32);
        put_u32(e + 8, static_cast<std::uint32_t>(payloads[i].size()));
        // The payload goes to the current end of the file, so its offset is the size before the
        // insert. With two entries the first payload starts at 6 + 2 * 16 = 38.
        put_u32(e + 12, static_cast<std::uint32_t>(file.size()));
        file.insert(file.end(), payloads[i].begin(), payloads[i].end());
    }
    return file;
}

// Bitmap entries of the given sizes, each a distinct pattern.
std::vector<std::uint8_t> ico_of_sizes(const std::vector<Size>& sizes) {
    std::vector<std::vector<std::uint8_t>> payloads;
    unsigned seed = 1;
    // The seed changes with each entry, so even two entries of one size hold different pictures.
    for (const Size& s : sizes) payloads.push_back(bitmap_entry(testutil::pattern_image(Mode::RGBA, s.width, s.height, seed++)));
    return make_ico(payloads, sizes);
}

// Each call with the same directory rewrites the same test.ico, so the tests finish with one
// ImageFile before opening the next.
ImageFile open_bytes(const testutil::TempDir& dir, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir.file("test.ico");
    write_bytes(path, bytes);
    return ImageFile::open(path);
}

}  // namespace

// ---------------------------------------------------------------- public reference icons

TEST(IcoCorpus, PresentedFrameMatchesReference) {
    REQUIRE_CORPUS();
    // Counted so that an empty or trimmed corpus cannot pass by comparing nothing.
    int checked = 0;
    for (const char* folder : {"ico-bmp-1bpp", "ico-bmp-4bpp", "ico-bmp-8bpp", "ico-bmp-24bpp", "ico-bmp-32bpp", "ico-png"}) {
        for (const auto& item : fs::directory_iterator(ico_dir() / "mozilla" / folder)) {
            if (item.path().extension() != ".ico") continue;
            const fs::path reference = fs::path(item.path()).replace_extension(".png");
            // Icons without a PNG of the same name beside them have nothing to be compared with
            // and are not counted.
            if (!fs::exists(reference)) continue;
            SCOPED_TRACE(item.path().filename().string());
            ImageFile file = ImageFile::open(item.path().string());
            // Format and mode are asked before image(), so they must be known from opening alone;
            // the decoded frame must then agree with what the file announced.
            EXPECT_EQ(file.format(), "ICO");
            EXPECT_EQ(file.mode(), Mode::RGBA);
            const Image& frame = file.image();
            EXPECT_EQ(frame.mode(), Mode::RGBA);
            EXPECT_EQ(frame.width(), file.width());
            EXPECT_EQ(frame.height(), file.height());
            EXPECT_EQ(max_difference(frame, load(reference.string())), 0);
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
}

TEST(IcoCorpus, MultiEntryFilesPresentEveryEntryInDirectoryOrder) {
    REQUIRE_CORPUS();
    struct Case {
        const char* file;
        int presented;                        // frame a plain open starts at
        std::vector<const char*> references;  // per frame; nullptr: not checked
    };
    const Case cases[] = {
        {"mozilla/ico-mixed/mixed-bmp-png.ico", 0,
         {"mozilla/ico-mixed/mixed-bmp-png48.png", "mozilla/ico-mixed/mixed-bmp-png32.png", nullptr,
          "mozilla/ico-mixed/mixed-bmp-png.png"}},
        {"png/2png.ico", 0, {"png/2png1.png", "png/2png2.png"}},
        // Equal sizes: the first entry is presented. The directory's order rules, not the
        // order of the data in the file (icon.ico stores its second entry's data first).
        {"order/icon.ico", 0, {"order/icon-2.png", "order/icon-1.png"}},
        {"order/icon_gap.ico", 0, {"order/icon-2.png", "order/icon-1.png"}},
        {"order/icon_reorder.ico", 0, {"order/icon-1.png", "order/icon-2.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ImageFile file = ImageFile::open((ico_dir() / c.file).string());
        // Must come before the first seek, which would replace the frame chosen by the open.
        EXPECT_EQ(file.frame_index(), c.presented);
        for (std::size_t n = 0; n < c.references.size(); ++n) {
            // ASSERT, because after a failed seek the comparison below would be made against the
            // wrong frame.
            ASSERT_TRUE(file.seek(static_cast<int>(n)));
            EXPECT_EQ(file.frame_index(), static_cast<int>(n));
            if (c.references[n]) {
                EXPECT_EQ(max_difference(file.image(), load((ico_dir() / c.references[n]).string())), 0) << "frame " << n;
            } else {
                // Without a reference the frame still has to decode.
                EXPECT_NO_THROW(file.image());
            }
        }
        // Seeking one past the listed references must fail, so a case has to name every frame,
        // with nullptr for those it cannot compare.
        EXPECT_FALSE(file.seek(static_cast<int>(c.references.size())));
    }
}

TEST(IcoCorpus, CursorReadsThroughTheIcoCodec) {
    REQUIRE_CORPUS();
    // File opening does not recognise cursors; the codec itself reads them like icons.
    const Image cursor = decode_from_memory(read_bytes(ico_dir() / "mozilla/cur/pointer.cur"), "ICO");
    EXPECT_EQ(max_difference(cursor, load((ico_dir() / "mozilla/cur/pointer.png").string())), 0);
}

TEST(IcoCorpus, CorruptedFilesFailWithAnError) {
    REQUIRE_CORPUS();
    int checked = 0;
    for (const auto& item : fs::directory_iterator(ico_dir() / "mozilla/ico-bmp-corrupted")) {
        SCOPED_TRACE(item.path().filename().string());
        try {
            load(item.path().string());
            // Reached only if load returns. An exception of another type than Error passes the
            // handler and is reported by gtest as a failure too.
            ADD_FAILURE() << "decoded";
        } catch (const Error& e) {
            // The message has to name the entry, and entries are counted from 1 there, while seek
            // counts from 0.
            EXPECT_NE(std::string(e.what()).find("ICO entry 1"), std::string::npos) << e.what();
        }
        ++checked;
    }
    // Every item in the folder is counted, whatever its extension, so adding any file there
    // changes this number.
    EXPECT_EQ(checked, 4);
}

// ---------------------------------------------------------------- frames

TEST(IcoFrames, LargestEntryIsPresentedFirstAndSeekFollowsTheDirectory) {
    testutil::TempDir dir;
    struct Case {
        std::vector<Size> sizes;
        int presented;
    };
    // Areas decide the last case: 100 x 5 is 500 pixels and 24 x 24 is 576, so the second entry is
    // presented though the first is wider. Within a case all entries are bitmaps made from RGBA
    // pictures, so no reordering by depth occurs and frame numbers equal directory positions.
    const Case cases[] = {
        {{{16, 16}, {48, 48}, {32, 32}}, 1},
        {{{64, 32}, {32, 64}}, 0},            // equal areas: the wider
        {{{32, 64}, {64, 32}}, 1},
        {{{32, 32}, {40, 40}, {40, 40}}, 1},  // equal sizes: the first
        {{{100, 5}, {24, 24}}, 1},            // area, not the longer side
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sizes));
        ImageFile file = open_bytes(dir, ico_of_sizes(c.sizes));
        EXPECT_EQ(file.frame_index(), c.presented);
        EXPECT_EQ((Size{file.width(), file.height()}), c.sizes[c.presented]);
        EXPECT_EQ((Size{file.image().width(), file.image().height()}), c.sizes[c.presented]);
        // Last, because walking the frames moves the file away from the presented one.
        EXPECT_EQ(frame_sizes(file), c.sizes);
    }
}

TEST(IcoFrames, DeeperEntryOfASizeComesBeforeTheShallower) {
    testutil::TempDir dir;
    // Distinct pictures: 8-bit grey and 32-bit bitmaps, and a 24-bit PNG, of one size or not.
    const Image grey32 = testutil::pattern_image(Mode::L, 32, 32, 1);
    const Image rgba32 = testutil::pattern_image(Mode::RGBA, 32, 32, 2);
    const Image rgb32 = testutil::pattern_image(Mode::RGB, 32, 32, 3);
    const Image rgba16 = testutil::pattern_image(Mode::RGBA, 16, 16, 4);
    const Image rgba48 = testutil::pattern_image(Mode::RGBA, 48, 48, 5);
    // Points to one of the pictures above, which must outlive the case table.
    struct Payload {
        const Image* picture;
        bool png;
    };
    struct Case {
        const char* what;
        std::vector<Payload> directory;
        std::vector<int> frames;  // directory index of each frame
        // A frame number after the reordering by depth, not a directory index.
        int presented;
    };
    // In the third case the 32 x 32 entries occupy places 1 and 3. The deeper one, directory index
    // 3, takes place 1 and the grey one place 3, while the 16 and 48 pixel entries stay put: 0, 3,
    // 2, 1. In the last case the depths are 24, 8 and 32, so deepest first gives directory indices
    // 2, 0, 1.
    const Case cases[] = {
        {"8-bit before 32-bit", {{&grey32, false}, {&rgba32, false}}, {1, 0}, 0},
        {"already deepest first", {{&rgba32, false}, {&grey32, false}}, {0, 1}, 0},
        {"the size's places are kept", {{&rgba16, false}, {&grey32, false}, {&rgba48, false}, {&rgba32, false}},
         {0, 3, 2, 1}, 2},
        {"24-bit PNG, 8-bit and 32-bit bitmaps", {{&rgb32, true}, {&grey32, false}, {&rgba32, false}}, {2, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::uint8_t>> payloads;
        std::vector<Size> sizes;
        for (const Payload& p : c.directory) {
            payloads.push_back(p.png ? encode_to_memory(*p.picture, "PNG") : bitmap_entry(*p.picture));
            sizes.push_back({p.picture->width(), p.picture->height()});
        }
        ImageFile file = open_bytes(dir, make_ico(payloads, sizes));
        EXPECT_EQ(file.frame_index(), c.presented);
        for (std::size_t n = 0; n < c.frames.size(); ++n) {
            ASSERT_TRUE(file.seek(static_cast<int>(n)));
            // Maps the frame number back to the directory entry whose picture it should show.
            // Since the pictures differ, an exact match also proves which entry was decoded.
            const Image& expected = *c.directory[static_cast<std::size_t>(c.frames[n])].picture;
            EXPECT_EQ(max_difference(file.image(), convert(expected, Mode::RGBA)), 0) << "frame " << n;
        }
        EXPECT_FALSE(file.seek(static_cast<int>(c.frames.size())));
    }
}

TEST(IcoFrames, EveryFrameDecodesToItsEntry) {
    testutil::TempDir dir;
    const Image small = testutil::pattern_image(Mode::RGBA, 16, 16, 7);
    const Image big = testutil::pattern_image(Mode::RGBA, 256, 256, 8);  // PNG entry, size byte 0
    SaveOptions at_96;
    at_96.dpi = RealPair{96, 96};
    const Bytes png = encode_to_memory(big, "PNG", at_96);
    // The second directory size is given as 0 x 0, meaning 256 x 256, so this entry must win over
    // the 16 x 16 one.
    ImageFile file = open_bytes(dir, make_ico({bitmap_entry(small), png}, {{16, 16}, {0, 0}}));
    EXPECT_EQ(file.frame_index(), 1);
    // Metadata first from the headers alone, then as the decoded frame carries it.
    for (const bool decoded : {false, true}) {
        SCOPED_TRACE(decoded);
        // The pass with decoded false has to run first, while nothing has asked for the pixels
        // yet.
        const Metadata info = decoded ? file.image().info() : file.info();
        EXPECT_EQ(std::get<std::string>(info.at("compression")), "png");
        // PNG stores whole pixels per metre: 96 dpi is 3779.5, stored as 3780, which reads back as
        // about 96.01. Hence the tolerance.
        EXPECT_NEAR(std::get<RealPair>(info.at("dpi")).first, 96, 0.1);
    }
    EXPECT_TRUE(file.image().same_pixels(big));
    // Going back to an earlier frame must replace both the metadata and the pixels of the one
    // decoded before.
    ASSERT_TRUE(file.seek(0));
    EXPECT_EQ(file.info(), file.image().info());
    EXPECT_TRUE(file.image().same_pixels(small));
}

TEST(IcoFrames, PngEntriesOfOtherModesBecomeRgba) {
    testutil::TempDir dir;
    const Image grey = testutil::pattern_image(Mode::L, 20, 10, 3);
    ImageFile file = open_bytes(dir, make_ico({encode_to_memory(grey, "PNG")}, {{20, 10}}));
    // The mode is RGBA before decoding too, although the embedded PNG is grey.
    EXPECT_EQ(file.mode(), Mode::RGBA);
    EXPECT_TRUE(file.image().same_pixels(convert(grey, Mode::RGBA)));
}

TEST(IcoFrames, EmbeddedHeaderSizeWinsOverTheDirectory) {
    testutil::TempDir dir;
    const Image picture = testutil::pattern_image(Mode::RGBA, 32, 24, 5);
    ImageFile file = open_bytes(dir, make_ico({bitmap_entry(picture)}, {{16, 16}}));
    // Checked before image(), so the size must already come from the payload's header and not from
    // the directory's 16 x 16.
    EXPECT_EQ((Size{file.width(), file.height()}), (Size{32, 24}));
    EXPECT_TRUE(file.image().same_pixels(picture));
}

// ---------------------------------------------------------------- damage

TEST(IcoDamage, BrokenDirectoriesFailTheOpen) {
    testutil::TempDir dir;
    // Two entries, so the directory ends at byte 38: entry 1 starts at 6 and entry 2 at 22.
    const std::vector<std::uint8_t> good = ico_of_sizes({{16, 16}, {32, 32}});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    // Applies a change to a fresh copy, so that each case carries only its own damage.
    auto with = [&](auto change) {
        std::vector<std::uint8_t> b = good;
        change(b);
        return b;
    };
    // Thirty bytes hold the header and entry 1 but stop inside entry 2.
    cases.push_back({"directory cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + 30), "directory ends early"});
    cases.push_back({"more entries than the directory holds", with([](auto& b) { put_u16(b.data() + 4, 4000); }),
                     "directory ends early"});
    // Both entries are broken, since one readable entry would be enough for the open to succeed.
    // The error then tells of the first.
    cases.push_back({"every entry outside the file", with([](auto& b) {
                         put_u32(b.data() + 6 + 12, 0x7FFFFFF0);
                         put_u32(b.data() + 22 + 12, 0xFFFFFFF0);  // offset + size wraps in 32 bits
                     }),
                     "ICO entry 1 points outside the file"});
    cases.push_back({"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 4), "ends early"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // Naming the codec skips the recognition of the file type, so the message checked is
            // the codec's own.
            decode_from_memory(c.bytes, "ICO");
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // No entries at all (file opening does not even recognise that as an icon).
    EXPECT_THROW(decode_from_memory(with([](auto& b) { put_u16(b.data() + 4, 0); }), "ICO"), Error);
    // The same bytes through a file on disk must fail as well.
    EXPECT_THROW(open_bytes(dir, with([](auto& b) { put_u16(b.data() + 4, 0); })), Error);
}

TEST(IcoDamage, OneBadEntryFailsOnlyWhenSought) {
    testutil::TempDir dir;
    const std::vector<std::uint8_t> good = ico_of_sizes({{16, 16}, {48, 48}, {32, 32}});
    struct Case {
        const char* what;
        std::uint32_t size, offset;  // for entry 2, the largest
        const char* message;
    };
    // The directory of three entries ends at 6 + 3 * 16 = 54. Offset 10 therefore lies inside it,
    // while offset 60 lies beyond it and leaves the zero size as the only fault. In the wrapping
    // case 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, which would look like a valid end to a check made
    // in that width.
    const Case cases[] = {
        {"past the end", 5000, static_cast<std::uint32_t>(good.size()) - 100, "ICO entry 2 points outside the file"},
        {"wraps around", 0x20, 0xFFFFFFF0, "ICO entry 2 points outside the file"},
        {"into the directory", 100, 10, "ICO entry 2 points into the directory"},
        {"empty", 0, 60, "ICO entry 2 is empty"},
        {"not a bitmap", 40, 0, "ICO entry 2 header is damaged"},  // offset 0: see below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = good;
        std::uint32_t offset = c.offset;
        if (offset == 0) {  // a payload of garbage at the end of the file
            offset = static_cast<std::uint32_t>(bytes.size());
            // Forty bytes match the size given in the case, so the entry lies wholly within the
            // file and only its content is wrong. Appending leaves the offsets of the other
            // entries valid.
            bytes.insert(bytes.end(), 40, 0xAB);
        }
        // Entry 2 starts at byte 22; its size field is 8 bytes in and its offset field 12.
        put_u32(bytes.data() + 22 + 8, c.size);
        put_u32(bytes.data() + 22 + 12, offset);
        ImageFile file = open_bytes(dir, bytes);
        EXPECT_EQ(file.frame_index(), 2);  // the largest readable entry
        try {
            // A damaged entry keeps its place among the frames and seeking to it throws; a false
            // result means that there is no such frame.
            file.seek(1);
            ADD_FAILURE() << "sought";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // The failed seek must leave the file usable for its other frames.
        EXPECT_TRUE(file.seek(0));
    }

    // A header whose size reads but whose bit depth does not: the next largest is presented.
    std::vector<std::uint8_t> bytes = good;
    // Reads the offset field of entry 2 back from its little-endian bytes to find where its bitmap
    // header starts.
    const std::uint32_t second = bytes[22 + 12] | bytes[22 + 13] << 8 | bytes[22 + 14] << 16 | bytes[22 + 15] << 24;
    // The bit count is 14 bytes into the bitmap header. Width and height come before it and stay
    // intact, so the entry still looks like the largest until its depth is examined.
    put_u16(bytes.data() + second + 14, 48);
    ImageFile file = open_bytes(dir, bytes);
    EXPECT_EQ(file.frame_index(), 2);
    EXPECT_EQ(file.width(), 32);
    try {
        file.seek(1);
        ADD_FAILURE() << "sought";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "ICO entry 2 header is damaged: 48 bits per pixel");
    }
}

TEST(IcoDamage, PixelDataEndingEarlyFailsWhenDecoded) {
    testutil::TempDir dir;
    std::vector<std::uint8_t> bytes = ico_of_sizes({{32, 32}});
    // The mask of a 32 x 32 icon takes only 32 rows of 4 bytes, 128 in all, so cutting 2000 bytes
    // removes pixel rows as well.
    bytes.resize(bytes.size() - 2000);
    // The entry's size is made to fit the shortened file, 22 being the header and one directory
    // entry. Otherwise the entry would point outside the file and the open would fail before any
    // decoding.
    put_u32(bytes.data() + 6 + 8, static_cast<std::uint32_t>(bytes.size() - 22));
    ImageFile file = open_bytes(dir, bytes);
    EXPECT_EQ(file.width(), 32);
    EXPECT_THROW(file.image(), Error);

    // A PNG entry cut short.
    std::vector<std::uint8_t> png = encode_to_memory(testutil::pattern_image(Mode::RGB, 64, 64), "PNG");
    // The first half keeps the PNG's own header, so the file opens and the loss shows only at
    // image(). make_ico records the shortened length, which keeps the directory consistent.
    png.resize(png.size() / 2);
    ImageFile cut = open_bytes(dir, make_ico({png}, {{64, 64}}));
    try {
        cut.image();
        ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("ICO entry 1"), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------- writing

namespace {

// `icotool -l` lines as (width, height, bit depth).
std::vector<std::array<int, 3>> icotool_list(const std::string& path) {
    std::string out;
    // The path is put between single quotes for the shell and so must not contain one. Error
    // output is captured too and shown if the command fails.
    EXPECT_EQ(testutil::run_command("icotool -l '" + path + "' 2>&1", &out), 0) << out;
    std::vector<std::array<int, 3>> entries;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        int index, width, height, depth;
        // Only lines giving all four numbers are taken; other output is passed over, as is text
        // after the bit depth. The index is read but not returned, because the order of the lines
        // already carries it.
        if (std::sscanf(line.c_str(), "--icon --index=%d --width=%d --height=%d --bit-depth=%d", &index, &width, &height,
                        &depth) == 4) {
            entries.push_back({width, height, depth});
        }
    }
    return entries;
}

}  // namespace

TEST(IcoWrite, StandardSizesUpToTheLongerSideReadByIcotool) {
    testutil::TempDir dir;
    struct Case {
        Size image;
        std::vector<int> sides;
    };
    // A standard side is written if it does not exceed the longer side of the image: 40 x 100 gets
    // 64 but not 128, and 48 x 48 includes 48 itself. Entries are square even when the image is
    // not.
    const Case cases[] = {
        {{300, 200}, {16, 24, 32, 48, 64, 128, 256}},
        {{1000, 1000}, {16, 24, 32, 48, 64, 128, 256}},
        {{48, 48}, {16, 24, 32, 48}},
        {{40, 100}, {16, 24, 32, 48, 64}},
        {{16, 16}, {16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.image));
        const std::string path = dir.file("out.ico");
        save(testutil::pattern_image(Mode::RGBA, c.image.width, c.image.height), path);
        std::vector<std::array<int, 3>> expected;
        for (int side : c.sides) expected.push_back({side, side, 32});
        EXPECT_EQ(icotool_list(path), expected);

        ImageFile file = ImageFile::open(path);
        std::vector<Size> sizes;
        for (int side : c.sides) sizes.push_back({side, side});
        // Our reader must list the same entries in the same rising order as icotool.
        EXPECT_EQ(frame_sizes(file), sizes);
    }
}

TEST(IcoWrite, SmallImageIsStoredAsItIs) {
    testutil::TempDir dir;
    const std::string path = dir.file("small.ico");
    const Image picture = testutil::pattern_image(Mode::RGBA, 10, 7);
    save(picture, path);
    // Both sides are below 16, the smallest standard size, so there is one entry with the image's
    // own size, neither enlarged nor padded to a square.
    EXPECT_EQ(icotool_list(path), (std::vector<std::array<int, 3>>{{10, 7, 32}}));
    EXPECT_TRUE(load(path).same_pixels(picture));
}

TEST(IcoWrite, NonSquareImageIsCentredOnTransparency) {
    testutil::TempDir dir;
    const std::string path = dir.file("wide.ico");
    const Image picture = testutil::pattern_image(Mode::RGB, 300, 200);  // opaque everywhere
    save(picture, path);

    // The 256 entry, extracted by icotool as a PNG: 256 x 171 picture, 42 rows of
    // transparency above and 43 below.
    std::string out;
    // Sizes rise from 16, so the 256 entry is number 7. The command changes into the temporary
    // directory because icotool writes the extracted file to the current one.
    ASSERT_EQ(testutil::run_command("cd '" + dir.path().string() + "' && icotool -x -i 7 wide.ico 2>&1", &out), 0) << out;
    const Image extracted = load(dir.file("wide_7_256x256x32.png"));
    ASSERT_EQ(extracted.width(), 256);
    ASSERT_EQ(extracted.height(), 256);
    const Image rgba = convert(extracted, Mode::RGBA);
    for (int y = 0; y < 256; ++y) {
        // The height is 200 * 256 / 300 = 170.7, rounded to 171. Of the 85 rows left over, 42 go
        // above, so the picture covers rows 42 to 212.
        const bool inside = y >= 42 && y < 42 + 171;
        // Byte 3 of each pixel is its alpha. ASSERT stops at the first wrong pixel instead of
        // reporting up to 65536 of them.
        for (int x = 0; x < 256; ++x) ASSERT_EQ(rgba.row(y)[4 * x + 3], inside ? 255 : 0) << x << "," << y;
    }
    // The same as the frame we read, and a faithful reduction of the picture.
    ImageFile file = ImageFile::open(path);
    // Frame numbers start at 0, so this is the entry icotool calls 7.
    EXPECT_EQ(file.frame_index(), 6);
    EXPECT_EQ(max_difference(file.image(), extracted), 0);
    // The box is given by its corners, right and bottom excluded, which leaves 256 x 171 to
    // compare with a direct resize.
    const Image middle = crop(rgba, {0, 42, 256, 42 + 171});
    EXPECT_LE(max_difference(middle, resize(picture, 256, 171)), 1);  // resampled premultiplied
}

TEST(IcoWrite, EveryEntryExtractedByIcotoolMatchesOurFrame) {
    testutil::TempDir dir;
    const std::string path = dir.file("icon.ico");
    // Smooth colour and alpha, so that reductions made in steps (the small sizes of a large
    // image) come within a level of a direct one.
    Image picture(Mode::RGBA, 1200, 1200);
    // The divisors make the ramps span exactly 0 to 255: x and y reach 1199 and their sum 2398.
    // Alpha falls from 255 to 55 and never reaches 0, so every pixel keeps a colour that can be
    // compared.
    for (int y = 0; y < 1200; ++y) {
        for (int x = 0; x < 1200; ++x) {
            std::uint8_t* p = picture.mutable_row(y) + 4 * x;
            p[0] = static_cast<std::uint8_t>(x * 255 / 1199);
            p[1] = static_cast<std::uint8_t>(y * 255 / 1199);
            p[2] = static_cast<std::uint8_t>((x + y) * 255 / 2398);
            p[3] = static_cast<std::uint8_t>(255 - y * 200 / 1199);
        }
    }
    save(picture, path);
    std::string out;
    ASSERT_EQ(testutil::run_command("cd '" + dir.path().string() + "' && icotool -x icon.ico 2>&1", &out), 0) << out;
    ImageFile file = ImageFile::open(path);
    // A side of 1200 yields all seven standard sizes, and as the picture is square no entry has
    // padding.
    const int sides[] = {16, 24, 32, 48, 64, 128, 256};
    for (int n = 0; n < 7; ++n) {
        SCOPED_TRACE(sides[n]);
        ASSERT_TRUE(file.seek(n));
        // icotool counts from 1 and puts the size and depth in the name, so frame 0 is
        // icon_1_16x16x32.png.
        const std::string name = "icon_" + std::to_string(n + 1) + "_" + std::to_string(sides[n]) + "x" +
                                 std::to_string(sides[n]) + "x32.png";
        const Image extracted = load(dir.file(name));
        // Two readers of the same stored pixels must agree exactly; only the comparison with a
        // separate resize below is allowed a level of difference.
        EXPECT_EQ(max_difference(file.image(), extracted), 0);
        EXPECT_LE(max_difference(file.image(), resize(picture, sides[n], sides[n])), 1);
    }
}

TEST(IcoWrite, AnyModeIsWrittenAsRgba) {
    testutil::TempDir dir;
    for (Mode mode : {Mode::One, Mode::L, Mode::LA, Mode::P, Mode::RGB, Mode::CMYK, Mode::I, Mode::F}) {
        SCOPED_TRACE(mode_name(mode));
        // At 12 x 12 the image is below the smallest standard size and is stored without
        // resampling, which is why an exact match can be asked for.
        const Image picture = testutil::pattern_image(mode, 12, 12);
        const std::string path = dir.file("mode.ico");
        save(picture, path);
        const Image back = load(path);
        EXPECT_EQ(back.mode(), Mode::RGBA);
        // Integer grey is scaled as the screen shows it, not clipped.
        const Image shown = mode == Mode::I ? integer_to_grey(picture) : picture;
        EXPECT_EQ(max_difference(back, convert(shown, Mode::RGBA)), 0);
    }
    // An image without pixels cannot become an entry, so saving it must throw.
    EXPECT_THROW(save(Image(Mode::RGBA, 0, 0), dir.file("empty.ico")), Error);
}
