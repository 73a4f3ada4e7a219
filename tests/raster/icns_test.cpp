// SPDX-License-Identifier: MIT
// ICNS codec: public files checked against references and independent tools, entries built by
// hand, damaged files, and the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "raster/codecs/codec.h"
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

fs::path qt_dir() { return testutil::corpus_dir() / "qtimageformats" / "icns"; }
fs::path rust_dir() { return testutil::corpus_dir() / "rust-icns"; }

// Expands to two statements with no final semicolon, so the caller supplies it. Use it as a
// statement of its own at the top of a test, not as the body of an unbraced if.
#define REQUIRE_CORPUS()      \
    REQUIRE_CORPUS_PATH(qt_dir()); \
    REQUIRE_CORPUS_PATH(rust_dir())

using Bytes = std::vector<std::uint8_t>;




// Compared and printed as one value, so a failed check shows "16x12" instead of two separate
// numbers.
struct Size {
    int width, height;
    friend bool operator==(const Size&, const Size&) = default;
};
std::ostream& operator<<(std::ostream& os, const Size& s) { return os << s.width << "x" << s.height; }
std::vector<Size> squares(std::initializer_list<int> sides) {
    std::vector<Size> out;
    for (int s : sides) out.push_back({s, s});
    return out;
}

// Every frame's size in order, then checks the end-of-frames signal.
std::vector<Size> frame_sizes(ImageFile& file) {
    std::vector<Size> sizes;
    for (int n = 0; file.seek(n); ++n) sizes.push_back({file.width(), file.height()});
    // The loop has already seen seek() return false at the index just past the last frame. Asking
    // one further, seek(6) for a file of five frames, checks that the answer stays false and does
    // not turn into an error.
    EXPECT_FALSE(file.seek(static_cast<int>(sizes.size()) + 1));
    return sizes;
}

// ---- ICNS data by hand

void put_u32_be(Bytes& v, std::uint32_t x) {
    // Most significant byte first: 768 is appended as 0, 0, 3, 0.
    for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<std::uint8_t>(x >> shift));
}
std::uint32_t get_u32_be(const std::uint8_t* p) {
    // The casts come before the shifts because a byte promotes to a signed int, where shifting a
    // value of 128 or more left by 24 would reach the sign bit. The caller guarantees four
    // readable bytes at p.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// One entry without its 8-byte header. The length field is not kept, since entries() derives it
// from the payload. The type is raw bytes and need not be printable.
struct Element {
    std::string type;  // four characters
    Bytes payload;
};

// Joins entries with no file header around them, so the result serves both as the body of a file
// in make_icns() and as the payload of a family entry that holds further entries.
Bytes entries(const std::vector<Element>& elements) {
    Bytes out;
    for (const Element& e : elements) {
        out.insert(out.end(), e.type.begin(), e.type.end());
        // The stored length counts the type and the length field too: a payload of 3 bytes is
        // written with length 11.
        put_u32_be(out, static_cast<std::uint32_t>(8 + e.payload.size()));
        out.insert(out.end(), e.payload.begin(), e.payload.end());
    }
    return out;
}

Bytes make_icns(const std::vector<Element>& elements) {
    const Bytes body = entries(elements);
    Bytes out = {'i', 'c', 'n', 's'};
    // Like an entry's length, the file length includes its own 8-byte header, so a file with no
    // entries would say 8.
    put_u32_be(out, static_cast<std::uint32_t>(8 + body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The format's run-length coding: literal runs of up to 128 bytes, repeats of 3 to 130.
Bytes pack_runs(const Bytes& plain) {
    Bytes out;
    std::size_t i = 0;
    while (i < plain.size()) {
        // Length of the run of equal bytes that starts at i, capped at 130 because 130 + 125 = 255
        // is the largest count a byte holds.
        std::size_t same = 1;
        while (i + same < plain.size() && same < 130 && plain[i + same] == plain[i]) ++same;
        if (same >= 3) {
            // Repeats of 3 to 130 map to 128 to 255, and literal runs of 1 to 128 map to 0 to 127
            // below, so the top bit of the count byte tells the two apart.
            out.push_back(static_cast<std::uint8_t>(same + 125));
            out.push_back(plain[i]);
            i += same;
            continue;
        }
        std::size_t n = 0;
        // Stops the literal run where three equal bytes begin, so that they are coded as a repeat.
        // At n = 0 that cannot happen, because such a position was taken by the branch above. The
        // run therefore has at least one byte, n - 1 does not wrap and the outer loop moves on.
        while (i + n < plain.size() && n < 128 &&
               !(i + n + 2 < plain.size() && plain[i + n] == plain[i + n + 1] && plain[i + n] == plain[i + n + 2])) {
            ++n;
        }
        out.push_back(static_cast<std::uint8_t>(n - 1));
        out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(i), plain.begin() + static_cast<std::ptrdiff_t>(i + n));
        i += n;
    }
    return out;
}

// Channel c of an "RGBA" image as one plane.
Bytes plane(const Image& rgba, int c) {
    Bytes out;
    // Steps by whole pixels of four bytes, so the image must be RGBA with c from 0 to 3. The
    // result has one byte per pixel in row order, which is also the layout of an 8-bit mask entry.
    for (std::size_t i = 0; i < rgba.byte_size(); i += 4) out.push_back(rgba.data()[i + c]);
    return out;
}

// A picture with flat areas (repeat runs) and noise (literal runs).
Image icon_picture(int side, unsigned seed) {
    Image img = testutil::pattern_image(Mode::RGBA, side, side, seed);
    for (int y = 0; y < side / 2; ++y) {
        // Fills the top half with one opaque colour, which makes each of the four channels
        // constant there. The bottom half keeps the seeded pattern.
        for (int x = 0; x < side; ++x) std::memcpy(img.mutable_row(y) + 4 * x, "\x20\x40\x60\xff", 4);
    }
    return img;
}

ImageFile open_bytes(const testutil::TempDir& dir, const Bytes& bytes) {
    const std::string path = dir.file("test.icns");
    // The name is the same on each call, so a later call with the same directory replaces the
    // earlier file.
    write_bytes(path, bytes);
    return ImageFile::open(path);
}

// The entries of an ICNS file we parse ourselves (top level only).
std::vector<Element> parse_icns(const Bytes& file) {
    std::vector<Element> out;
    EXPECT_GE(file.size(), 8u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "icns");
    EXPECT_EQ(get_u32_be(file.data() + 4), file.size());
    for (std::size_t pos = 8; pos + 8 <= file.size();) {
        const std::uint32_t length = get_u32_be(file.data() + pos + 4);
        // A length below 8 would leave pos inside the same header, and 0 would loop for ever; a
        // length past the end would copy beyond the buffer. The subtraction cannot wrap, because
        // the loop condition keeps at least 8 bytes after pos.
        if (length < 8 || length > file.size() - pos) {
            ADD_FAILURE() << "bad entry length at " << pos;
            break;
        }
        out.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(pos), file.begin() + static_cast<std::ptrdiff_t>(pos + 4)),
                       Bytes(file.begin() + static_cast<std::ptrdiff_t>(pos + 8), file.begin() + static_cast<std::ptrdiff_t>(pos + length))});
        pos += length;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- public files

TEST(IcnsCorpus, PerTypeFilesMatchTheirReferences) {
    REQUIRE_CORPUS();
    // Pairs an entry type with the PNG that shows the same picture. Types that share a size share
    // a reference: "is32" and "icp4" are both compared with the 16x16 one.
    const std::pair<const char*, const char*> cases[] = {
        {"is32", "16x16"}, {"il32", "32x32"}, {"it32", "128x128"}, {"icp4", "16x16"},
        {"icp5", "32x32"}, {"ic11", "32x32"}, {"ic07", "128x128"}, {"ic12", "64x64"},  // ic12: JPEG 2000
        {"icon", "icon"},  {"icm#", "icm#"},  {"icm4", "icm4"},    {"icm8", "icm8"},
    };
    for (const auto& [type, reference] : cases) {
        SCOPED_TRACE(type);
        ImageFile file = ImageFile::open((rust_dir() / "icns" / (std::string(type) + ".icns")).string());
        EXPECT_EQ(file.format(), "ICNS");
        EXPECT_EQ(file.frame_index(), 0);
        const Image& frame = file.image();
        EXPECT_EQ(frame.mode(), file.mode());
        // A difference of 0 demands exact pixels, for the JPEG 2000 entry as well.
        EXPECT_EQ(max_difference(frame, load((rust_dir() / "png" / (std::string(reference) + ".png")).string())), 0);
    }
    // ICON has no mask: colour only.
    EXPECT_EQ(load((rust_dir() / "icns/icon.icns").string()).mode(), Mode::RGB);
}

TEST(IcnsCorpus, EveryPictureIsAFrameInFileOrder) {
    REQUIRE_CORPUS();
    const std::vector<Size> legacy = {{48, 48}, {32, 32}, {16, 16}, {16, 12}};
    std::vector<Size> legacy_all;
    // Repeats the four sizes once per bit depth, which gives twelve frames. The order within a
    // depth runs from 48x48 down to 16x12.
    for (int i = 0; i < 3; ++i) legacy_all.insert(legacy_all.end(), legacy.begin(), legacy.end());
    const std::pair<const char*, std::vector<Size>> cases[] = {
        {"test-png.icns", squares({128, 256, 512, 1024, 16, 32, 64})},
        {"test-jp2.icns", squares({128, 256, 512, 1024, 16, 32, 64})},
        {"test-32bit.icns", squares({128, 48, 32, 16})},
        {"test-legacy.icns", legacy_all},  // 8-bit, 4-bit, then 1-bit types
        // One 'ic07' inside each of the families 'drop', 'odrp', 'open', 'over' and 'tile'.
        {"test-variants.icns", squares({128, 128, 128, 128, 128})},
    };
    for (const auto& [name, sizes] : cases) {
        SCOPED_TRACE(name);
        ImageFile file = ImageFile::open((qt_dir() / name).string());
        EXPECT_EQ(file.frame_index(), 0);
        // Checked before image() is called, so the size has to be available from the open alone.
        EXPECT_EQ((Size{file.width(), file.height()}), sizes.front());
        EXPECT_EQ(frame_sizes(file), sizes);
        // frame_sizes() has run past the last frame by now, so starting again at 0 also tests
        // seeking backwards. This second pass decodes the frames, and the decoded size has to
        // agree with the one reported earlier.
        for (int n = 0; file.seek(n); ++n) {
            const Image& frame = file.image();
            EXPECT_EQ((Size{frame.width(), frame.height()}), sizes[n]) << "frame " << n;
            EXPECT_EQ(frame.mode(), Mode::RGBA) << "frame " << n;
            EXPECT_EQ(file.mode(), Mode::RGBA) << "frame " << n;
        }
    }
}

TEST(IcnsCorpus, LegacyAndRunLengthTypesMatchIcns2png) {
    REQUIRE_CORPUS();
    // The strings are the endings of the names icns2png gives its output, width x height x bit
    // depth, listed in frame order so that index n is also the frame number.
    const std::pair<const char*, std::vector<const char*>> cases[] = {
        {"test-32bit", {"128x128x32", "48x48x32", "32x32x32", "16x16x32"}},
        {"test-legacy",
         {"48x48x8", "32x32x8", "16x16x8", "16x12x8", "48x48x4", "32x32x4", "16x16x4", "16x12x4", "48x48x1", "32x32x1",
          "16x16x1", "16x12x1"}},
    };
    for (const auto& [name, extracted] : cases) {
        SCOPED_TRACE(name);
        testutil::TempDir dir;
        // The tool runs inside the temporary directory and its PNGs are read back from there, so
        // the input is copied in and the corpus directory stays untouched.
        fs::copy_file(qt_dir() / (std::string(name) + ".icns"), dir.path() / (std::string(name) + ".icns"));
        std::string out;
        // Standard error is merged into the captured text so that a failed run shows the tool's
        // own message.
        ASSERT_EQ(testutil::run_command("cd '" + dir.path().string() + "' && icns2png -x " + name + ".icns 2>&1", &out), 0) << out;
        ImageFile file = ImageFile::open(dir.file(std::string(name) + ".icns"));
        for (std::size_t n = 0; n < extracted.size(); ++n) {
            ASSERT_TRUE(file.seek(static_cast<int>(n)));
            const Image theirs = load(dir.file(std::string(name) + "_" + extracted[n] + ".png"));
            EXPECT_EQ(max_difference(file.image(), theirs), 0) << extracted[n];
        }
    }
}

TEST(IcnsCorpus, Jpeg2000FramesMatchOpjDecompress) {
    REQUIRE_CORPUS();
    testutil::TempDir dir;
    // Payloads are cut out with the test's own parser, so the other decoder gets the stored bytes
    // without the codec having touched them.
    const std::vector<Element> elements = parse_icns(read_bytes(qt_dir() / "test-jp2.icns"));
    ImageFile file = ImageFile::open((qt_dir() / "test-jp2.icns").string());
    int n = 0;
    for (const Element& e : elements) {
        // The table of contents is not a picture. Skipping it before n advances keeps entry and
        // frame in step.
        if (e.type == "TOC ") continue;
        SCOPED_TRACE(e.type);
        write_bytes(dir.file("payload.jp2"), e.payload);
        std::string out;
        ASSERT_EQ(testutil::run_command("opj_decompress -i '" + dir.file("payload.jp2") + "' -o '" + dir.file("payload.png") + "' 2>&1", &out), 0) << out;
        ASSERT_TRUE(file.seek(n++));
        EXPECT_EQ(max_difference(file.image(), load(dir.file("payload.png"))), 0);
    }
    // Guards against a loop that compared too little: if parsing stopped early, the checks above
    // would pass for the few entries that were found.
    EXPECT_EQ(n, 7);
}

// ---------------------------------------------------------------- entries built by hand

TEST(IcnsFrames, ArgbAndRunLengthColourWithMasks) {
    testutil::TempDir dir;
    const Image p16 = icon_picture(16, 1), p32 = icon_picture(32, 2), p128 = icon_picture(128, 3);
    // Builds an "ARGB" payload: the four-letter tag, then the planes in the order alpha, red,
    // green, blue. All four are joined before packing.
    auto argb = [](const Image& img) {
        Bytes data = {'A', 'R', 'G', 'B'};
        Bytes planes;
        for (int c : {3, 0, 1, 2}) {
            const Bytes p = plane(img, c);
            planes.insert(planes.end(), p.begin(), p.end());
        }
        const Bytes runs = pack_runs(planes);  // runs may cross from one channel into the next
        data.insert(data.end(), runs.begin(), runs.end());
        return data;
    };
    // Unlike argb above, packs the channels one by one, so no run spans two of them. There is no
    // alpha here; it comes from a separate mask entry.
    auto rgb_runs = [](const Image& img) {
        Bytes data;
        for (int c : {0, 1, 2}) {
            const Bytes runs = pack_runs(plane(img, c));
            data.insert(data.end(), runs.begin(), runs.end());
        }
        return data;
    };
    Bytes it32 = {0, 0, 0, 0};  // four bytes before the runs
    const Bytes it32_runs = rgb_runs(p128);
    it32.insert(it32.end(), it32_runs.begin(), it32_runs.end());
    // 32 x 32 x 4 = 4096 bytes, the first of each four being 0 and the rest red, green and blue.
    Bytes il32_raw;  // uncompressed: 4 bytes per pixel
    for (std::size_t i = 0; i < p32.byte_size(); i += 4) {
        il32_raw.insert(il32_raw.end(), {0, p32.data()[i], p32.data()[i + 1], p32.data()[i + 2]});
    }

    // Seven entries give five frames, because the two masks attach to their colour entries. One
    // mask stands before its colour and one after, so pairing must not depend on the order.
    ImageFile file = open_bytes(dir, make_icns({
                                         {"ic04", argb(p16)},
                                         {"s8mk", plane(p16, 3)},  // a mask before its colour
                                         {"is32", rgb_runs(p16)},
                                         {"il32", il32_raw},       // no l8mk: "RGB"
                                         {"it32", it32},
                                         {"t8mk", plane(p128, 3)},
                                         {"icp5", argb(p32)},
                                     }));
    struct Expect {
        Mode mode;
        Image picture;
    };
    // In file order with the masks left out. The third picture loses its alpha because nothing in
    // the file supplies one, hence the conversion to RGB.
    const Expect expected[] = {
        {Mode::RGBA, p16}, {Mode::RGBA, p16}, {Mode::RGB, convert(p32, Mode::RGB)}, {Mode::RGBA, p128}, {Mode::RGBA, p32},
    };
    EXPECT_EQ(frame_sizes(file), squares({16, 16, 32, 128, 32}));
    for (int n = 0; n < 5; ++n) {
        ASSERT_TRUE(file.seek(n));
        EXPECT_EQ(file.mode(), expected[n].mode) << "frame " << n;
        // The sources are compared exactly: neither the run-length coding nor the separate mask
        // may lose anything.
        EXPECT_TRUE(file.image().same_pixels(expected[n].picture)) << "frame " << n;
    }
}

TEST(IcnsFrames, OtherEntriesAreSkippedAndFamiliesReadInPlace) {
    testutil::TempDir dir;
    const Image a = testutil::pattern_image(Mode::RGBA, 16, 16, 1), b = testutil::pattern_image(Mode::RGBA, 32, 32, 2),
                c = testutil::pattern_image(Mode::RGBA, 64, 64, 3), d = testutil::pattern_image(Mode::RGB, 50, 50, 4);
    // Three different sizes let the size list below show which entry became which frame.
    const Bytes png_a = encode_to_memory(a, "PNG"), png_b = encode_to_memory(b, "PNG"), png_c = encode_to_memory(c, "PNG");
    Bytes dark = {'i', 'c', 'n', 's'};  // the dark variant holds a whole 'icns' file
    const Bytes dark_body = entries({{"icp6", png_c}});
    // The same header that make_icns() writes, here around a nested file that becomes the payload
    // of an entry.
    put_u32_be(dark, static_cast<std::uint32_t>(8 + dark_body.size()));
    dark.insert(dark.end(), dark_body.begin(), dark_body.end());

    // Eight entries at the top level give four frames. The first four give none, the two nested
    // ones contribute their pictures at the place where they stand, and "info" inside the family
    // gives none either.
    ImageFile file = open_bytes(dir, make_icns({
                                         {"TOC ", {'i', 'c', '0', '7', 0, 0, 0, 9}},
                                         {"icnV", {0x42, 0x04, 0, 0}},
                                         {"name", {'i', 'c', 'o', 'n'}},
                                         {"zzzz", {1, 2, 3}},  // unknown: skipped
                                         {"icp4", png_a},
                                         {"slct", entries({{"icp5", png_b}, {"info", {0}}})},
                                         {"\xFD\xD9\x2F\xA8", dark},
                                         {"abcd", encode_to_memory(d, "PNG")},  // unknown type: a PNG of any size
                                     }));
    EXPECT_EQ(frame_sizes(file), squares({16, 32, 64, 50}));
    const Image* expected[] = {&a, &b, &c};
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(file.seek(n));
        EXPECT_TRUE(file.image().same_pixels(*expected[n])) << "frame " << n;
    }
    ASSERT_TRUE(file.seek(3));
    // The stored PNG is RGB, yet the frame is expected as RGBA, so the source is converted before
    // the comparison.
    EXPECT_TRUE(file.image().same_pixels(convert(d, Mode::RGBA)));
}

TEST(IcnsFrames, BareJpeg2000CodestreamReadsLikeItsJp2File) {
    REQUIRE_CORPUS();
    testutil::TempDir dir;
    // The corpus file's first entry holds a complete JP2 file, which the loop below walks box by
    // box.
    const Bytes jp2 = parse_icns(read_bytes(rust_dir() / "icns/ic12.icns")).at(0).payload;
    // The codestream is the payload of the 'jp2c' box.
    Bytes codestream;
    // A JP2 box starts with a 4-byte big-endian length that counts its 8-byte header, then a
    // 4-byte type.
    for (std::size_t pos = 0; pos + 8 <= jp2.size();) {
        const std::uint32_t length = get_u32_be(jp2.data() + pos);
        // A length of 0 means that the box runs to the end of the file, so the payload then ends
        // where the JP2 data ends. Otherwise it ends length bytes after the start of the box.
        if (std::memcmp(jp2.data() + pos + 4, "jp2c", 4) == 0) {
            codestream.assign(jp2.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                              length ? jp2.begin() + static_cast<std::ptrdiff_t>(pos + length) : jp2.end());
            break;
        }
        // Smaller values would not carry pos past the header, and 0 would repeat the same box
        // without end.
        ASSERT_GE(length, 8u);
        pos += length;
    }
    // Without this check a missing 'jp2c' box would go on as an empty entry and fail later with a
    // less helpful message.
    ASSERT_FALSE(codestream.empty());
    ImageFile file = open_bytes(dir, make_icns({{"ic12", codestream}}));
    EXPECT_EQ((Size{file.width(), file.height()}), (Size{64, 64}));
    EXPECT_EQ(max_difference(file.image(), load((rust_dir() / "png/64x64.png").string())), 0);
}

// ---------------------------------------------------------------- damage

TEST(IcnsDamage, BrokenFilesFailCleanly) {
    testutil::TempDir dir;
    const Image picture = icon_picture(16, 9);
    const Bytes png = encode_to_memory(picture, "PNG");
    const Bytes good = make_icns({{"icp4", png}});
    // 16 x 16 x 3 = 768 bytes: five runs of 130, then a run of 120 where 118 remain.
    Bytes overrun;
    for (int i = 0; i < 5; ++i) overrun.insert(overrun.end(), {0xFF, 1});
    // 5 x 130 = 650 bytes are already described, which leaves 118. The count byte 245 asks for 245
    // - 125 = 120, two more than fit.
    overrun.insert(overrun.end(), {120 + 125, 2});
    // The JP2 signature box, the start of a file type box, then junk.
    const std::uint8_t jp2_start[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0, 0, 20, 'f', 't', 'y', 'p'};
    // Only the first 20 of the 60 bytes are replaced by the real start, so the data is recognised
    // as JP2 but cannot be read on.
    Bytes jp2_junk(60, 0x5A);
    std::memcpy(jp2_junk.data(), jp2_start, sizeof jp2_start);
    Bytes deep = entries({{"icp4", png}});
    // A codestream that claims 16384 x 16384 grey pixels and holds none.
    Bytes claim = {0xFF, 0x4F, 0xFF, 0x51, 0, 41, 0, 0};  // SOC; SIZ of one component
    // The width lands at offset 8, the height at 12 and the tile width and height at 24 and 28.
    // Cases below overwrite these offsets, so anything inserted before them would break those
    // cases.
    for (std::uint32_t v : {16384u, 16384u, 0u, 0u, 16384u, 16384u, 0u, 0u}) put_u32_be(claim, v);
    claim.insert(claim.end(), {0, 1, 7, 1, 1});
    claim.insert(claim.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 5, 4, 4, 0, 0});  // COD
    claim.insert(claim.end(), {0xFF, 0x5C, 0, 19, 0x40});                          // QCD
    // Sixteen copies of the byte. They complete the 19 announced above: 2 for the length field, 1
    // for 0x40 and these 16.
    claim.insert(claim.end(), 16, 0x48);
    // The tile part gives its own length as 14, which is exactly the bytes listed here from 0xFF,
    // 0x90 to 0xFF, 0x93, so no room is left for picture data.
    claim.insert(claim.end(), {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 14, 0, 1, 0xFF, 0x93});  // a tile part, no packets
    claim.insert(claim.end(), {0xFF, 0xD9});
    // Wraps the icon in eight families. The case that uses it adds a ninth.
    for (int i = 0; i < 8; ++i) deep = entries({{"tile", deep}});

    // The message is only a part of the expected text, so a case can name the telling words and
    // leave out the rest.
    struct Case {
        const char* what;
        Bytes bytes;
        bool fails_at_open;  // else when the frame is decoded
        const char* message;
    };
    // Takes the bytes by value, so good and claim stay intact for later cases and calls can be
    // nested. It overwrites four bytes, most significant first: in good, offset 4 is the file
    // length and offset 12 the length of the first entry.
    auto with = [](Bytes b, std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
        return b;
    };
    // Some numbers: 16384 x 16384 is 268435456, exactly the pixel limit, so the plain claim opens
    // and fails later on memory, while the wider one fails at the open. In the short ARGB case the
    // count 0x83 gives 131 - 125 = 6 bytes, where 16 x 16 x 4 = 1024 are needed. Bytes(4 * 256, 9)
    // is uncompressed colour for 16x16, so there only the mask is short.
    const std::vector<Case> cases = {
        {"file length beyond the data", with(good, 4, static_cast<std::uint32_t>(good.size() + 1)), true, "ICNS data ends early"},
        {"file length below its header", with(good, 4, 4), true, "ICNS header is damaged"},
        {"entry length beyond the file", with(good, 12, static_cast<std::uint32_t>(good.size())), true,
         "ICNS data ends early (entry 'icp4')"},
        {"entry length 0", with(good, 12, 0), true, "'icp4' is damaged: it gives a length of 0 bytes"},
        {"entry cut inside its header", Bytes(good.begin(), good.begin() + 12), true, "ends early"},
        {"empty picture entry", make_icns({{"icp4", {}}}), true, "'icp4' is empty"},
        {"no pictures", make_icns({{"TOC ", {}}, {"icnV", {1, 2, 3, 4}}}), true, "holds no picture"},
        {"not an icns file", Bytes{'i', 'c', 'n', 's', 0}, true, "ends early"},
        {"legacy entry too short", make_icns({{"icl8", Bytes(100, 1)}}), true, "ICNS data ends early (entry 'icl8')"},
        {"PNG with a broken header", make_icns({{"ic08", Bytes(png.begin(), png.begin() + 20)}}), true, "'ic08' holds damaged PNG data"},
        {"JPEG 2000 junk", make_icns({{"ic09", jp2_junk}}), true, "damaged JPEG 2000 data"},
        {"families nested too deeply", make_icns({{"tile", deep}}), true, "too deeply"},
        // A type names its size; JPEG 2000 is held to a working memory budget before decoding.
        {"PNG not of its type's size", make_icns({{"ic10", png}}), true,
         "'ic10' is damaged: its picture is 16x16, not the 1024x1024 its type gives"},
        {"JPEG 2000 not of its type's size", make_icns({{"ic10", claim}}), true, "its picture is 16384x16384, not the 1024x1024"},
        // Plume reads the size itself at the open, the type's size before its limits.
        {"JPEG 2000 over the limit in a sized type", make_icns({{"ic10", with(claim, 8, 989872128)}}), true,
         "'ic10' is damaged: its picture is 989872128x16384, not the 1024x1024 its type gives"},
        {"JPEG 2000 over the limit", make_icns({{"ab12", with(claim, 8, 989872128)}}), true,
         "image size 989872128x16384 exceeds the limit of 268435456 pixels"},
        {"JPEG 2000 in 1x1 tiles", make_icns({{"ab12", with(with(claim, 24, 1), 28, 1)}}), true,
         "'ab12' holds damaged JPEG 2000 data: its tile grid of 16384x16384 tiles of 1x1 pixels has more tiles"},
        {"JPEG 2000 beyond the working memory", make_icns({{"ab12", claim}}), false,
         "holds a JPEG 2000 image that needs more than 512 MB of working memory to decode (16384x16384 pixels in 1 component)"},
        {"run-length overrun", make_icns({{"is32", overrun}}), false, "overruns the picture"},
        {"run-length data ends early", make_icns({{"is32", pack_runs(plane(picture, 0))}}), false, "ICNS data ends early (entry 'is32')"},
        {"ARGB data ends early", make_icns({{"ic04", {'A', 'R', 'G', 'B', 0x83, 1}}}), false, "ends early"},
        {"mask too short", make_icns({{"is32", Bytes(4 * 256, 9)}, {"s8mk", Bytes(10, 255)}}), false, "mask of entry 'is32'"},
        {"PNG cut short", make_icns({{"icp4", Bytes(png.begin(), png.end() - 30)}}), false, "ICNS entry 'icp4'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ImageFile file = open_bytes(dir, c.bytes);
            // Does not stop the test, so a file that opens against expectation still goes on to
            // the decode.
            EXPECT_FALSE(c.fails_at_open) << "opened";
            file.image();
            // Reached only if neither the open nor the decode threw.
            ADD_FAILURE() << "decoded";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(IcnsDamage, OneBrokenEntryFailsOnlyWhenSought) {
    testutil::TempDir dir;
    const Image picture = icon_picture(16, 2);
    const Bytes png = encode_to_memory(picture, "PNG");
    Bytes bad_pixels = png;  // a header that reads, compressed data that does not
    // A PNG ends with a 12-byte IEND chunk, and the 4 bytes before it are the checksum of the
    // preceding chunk. Going back 20 bytes lands ahead of both, far from the header at the front.
    bad_pixels[bad_pixels.size() - 20] ^= 0xFF;
    // A sound 32x32 PNG. It is wrong only because it is stored under "ic08", a type that stands
    // for 256x256.
    const Bytes wrong_size = encode_to_memory(icon_picture(32, 3), "PNG");
    // SOC, then a SIZ marker of 989872128x16384 grey pixels in 16384x16384 tiles.
    Bytes huge_jpeg2000 = {0xFF, 0x4F, 0xFF, 0x51, 0, 41, 0, 0};
    for (std::uint32_t v : {989872128u, 16384u, 0u, 0u, 16384u, 16384u, 0u, 0u}) put_u32_be(huge_jpeg2000, v);
    huge_jpeg2000.insert(huge_jpeg2000.end(), {0, 1, 7, 1, 1});
    // Both indices count entries including the broken one, so a damaged entry keeps its frame
    // number and the later frames do not move up.
    struct Case {
        const char* what;
        std::vector<Element> entries;
        int presented;       // the frame a plain open presents
        int broken;          // the damaged frame
        bool fails_to_seek;  // else it fails to decode
    };
    // The same bad_pixels data behaves in two ways. As the first entry it is met by the first
    // decode, which moves on to the next frame, and a later seek to it throws. As the last entry
    // it has not been decoded yet, so the seek succeeds and image() throws.
    const Case cases[] = {
        {"a header that cannot be read in the middle", {{"icp4", png}, {"ic08", {1, 2, 3}}, {"ic04", png}}, 0, 1, true},
        {"a picture of the wrong size first", {{"ic08", wrong_size}, {"icp4", png}}, 1, 0, true},
        // The open reads headers only; the first decode passes over damaged pixels.
        {"damaged pixels first", {{"icp4", bad_pixels}, {"ic04", png}}, 1, 0, true},
        {"damaged pixels last", {{"icp4", png}, {"ic04", bad_pixels}}, 0, 1, false},
        {"a JPEG 2000 picture over the limit first", {{"ab12", huge_jpeg2000}, {"icp4", png}}, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageFile file = open_bytes(dir, make_icns(c.entries));
        // No seek comes first: the plain open and first decode must find the sound picture by
        // themselves. The index is checked afterwards because that decode may change it.
        EXPECT_EQ(max_difference(file.image(), picture), 0);
        EXPECT_EQ(file.frame_index(), c.presented);
        if (c.fails_to_seek) {
            // A broken frame throws, whereas an index past the end returns false, so callers can
            // tell damage from the end of the file.
            EXPECT_THROW(file.seek(c.broken), Error);
        } else {
            ASSERT_TRUE(file.seek(c.broken));
            EXPECT_THROW(file.image(), Error);
        }
        // The failure must not spoil the open file: the sound frame is sought and decoded again
        // after it.
        EXPECT_TRUE(file.seek(c.presented));
        EXPECT_EQ(max_difference(file.image(), picture), 0);
        // One past the last entry. False here shows that the damaged entry was counted as a frame
        // and that the end is still found.
        EXPECT_FALSE(file.seek(static_cast<int>(c.entries.size())));
    }
    // With no header sound the open fails, with the first entry's error; with headers that
    // read but no pixels that do, the first decode fails.
    try {
        // Two different faults, so the message shows which one is reported: the wrong size of the
        // first entry, not the unreadable data of the second.
        open_bytes(dir, make_icns({{"ic08", wrong_size}, {"ic07", {1, 2, 3}}}));
        ADD_FAILURE() << "opened";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "ICNS entry 'ic08' is damaged: its picture is 32x32, not the 256x256 its type gives");
    }
    ImageFile none_whole = open_bytes(dir, make_icns({{"ic08", wrong_size}, {"icp4", bad_pixels}}));
    EXPECT_EQ(none_whole.width(), 16);  // the facts of the first sound header, read without decoding
    // The first entry has the wrong size and the second has damaged data, so no frame is left to
    // fall back on.
    EXPECT_THROW(none_whole.image(), Error);
}

// ---------------------------------------------------------------- writing

namespace {

// Entries of our own file: checks the header and that the table of contents lists the entries
// that follow it.
std::vector<Element> our_entries(const std::string& path) {
    std::vector<Element> elements = parse_icns(read_bytes(path));
    EXPECT_FALSE(elements.empty());
    // The checks below read elements[0], and the EXPECT above does not leave the function.
    if (elements.empty()) return elements;
    EXPECT_EQ(elements[0].type, "TOC ");
    const Bytes& toc = elements[0].payload;
    // Eight bytes for each following entry, four of type and four of length. The table does not
    // list itself.
    EXPECT_EQ(toc.size(), 8 * (elements.size() - 1));
    // The second condition keeps the reads inside a table that is too short, since the size check
    // above only records a failure.
    for (std::size_t i = 1; i < elements.size() && 8 * i <= toc.size(); ++i) {
        EXPECT_EQ(std::string(toc.begin() + static_cast<std::ptrdiff_t>(8 * (i - 1)), toc.begin() + static_cast<std::ptrdiff_t>(8 * (i - 1) + 4)),
                  elements[i].type);
        // The table repeats the length from the entry's own header, which is the payload plus 8.
        EXPECT_EQ(get_u32_be(toc.data() + 8 * (i - 1) + 4), 8 + elements[i].payload.size());
    }
    // Drops the table so that index i of the result is slot i, and also frame i when the file is
    // opened.
    elements.erase(elements.begin());
    return elements;
}

std::vector<std::string> types_of(const std::vector<Element>& elements) {
    std::vector<std::string> out;
    for (const Element& e : elements) out.push_back(e.type);
    return out;
}

}  // namespace

TEST(IcnsWrite, FullSetFromA1024ImageListedByIcns2png) {
    testutil::TempDir dir;
    const std::string path = dir.file("full.icns");
    const Image picture = testutil::pattern_image(Mode::RGBA, 1024, 1024, 6);
    save(picture, path);

    // Parallel to sides below and in the order the writer stores them. The sides 32, 64, 256 and
    // 512 occur twice because two types share each of them.
    const std::vector<std::string> types = {"icp4", "ic11", "icp5", "ic12", "icp6", "ic07",
                                            "ic13", "ic08", "ic14", "ic09", "ic10"};
    const std::vector<int> sides = {16, 32, 32, 64, 64, 128, 256, 256, 512, 512, 1024};

    // icns2png knows the table of contents and lists every entry; it can size only the types
    // it knows (ic08, ic09, ic10).
    std::string out;
    // Standard error is dropped, not merged, because the output is parsed below and messages mixed
    // into it could upset that.
    ASSERT_EQ(testutil::run_command("icns2png -l '" + path + "' 2>/dev/null", &out), 0) << out;
    std::vector<std::string> listed;  // lines "  'ic10' 1024x1024 32-bit icon ..."
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Accepts a line only if it is indented and has a quote, four characters and a closing
        // quote. The last one sits at quote + 5, so the line needs at least quote + 6 characters.
        // Other lines are passed over.
        const std::size_t quote = line.find_first_not_of(' ');
        if (quote != std::string::npos && quote > 0 && line.size() >= quote + 6 && line[quote] == '\'' &&
            line[quote + 5] == '\'') {
            listed.push_back(line.substr(quote + 1, 4));
        }
    }
    // The tool lists the table of contents as an entry as well, ahead of the pictures.
    std::vector<std::string> with_toc = {"TOC "};
    with_toc.insert(with_toc.end(), types.begin(), types.end());
    EXPECT_EQ(listed, with_toc) << out;
    EXPECT_NE(out.find("'ic10' 1024x1024 32-bit icon"), std::string::npos) << out;
    EXPECT_NE(out.find("'ic08' 256x256 32-bit icon"), std::string::npos) << out;

    // Every payload is a PNG of its slot's size.
    const std::vector<Element> elements = our_entries(path);
    ASSERT_EQ(types_of(elements), types);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        SCOPED_TRACE(elements[i].type);
        const Image payload = decode_from_memory(elements[i].payload, "PNG");
        EXPECT_EQ((Size{payload.width(), payload.height()}), (Size{sides[i], sides[i]}));
        EXPECT_EQ(payload.mode(), Mode::RGBA);
    }

    // Read back: the frames in the same order; the 1024 slot is the picture itself.
    ImageFile file = ImageFile::open(path);
    std::vector<Size> sizes;
    for (int s : sides) sizes.push_back({s, s});
    EXPECT_EQ(frame_sizes(file), sizes);
    // Frame 10 is the last slot, "ic10". It has the size of the source, so it must come back
    // unchanged.
    ASSERT_TRUE(file.seek(10));
    EXPECT_TRUE(file.image().same_pixels(picture));
    ASSERT_TRUE(file.seek(5));
    // Frame 5 is "ic07". It must equal a direct resize of the full picture, which would not
    // generally hold if it were reduced from another slot.
    EXPECT_TRUE(file.image().same_pixels(resize(picture, 128, 128)));
}

TEST(IcnsWrite, SlotsUpToTheLongerSide) {
    testutil::TempDir dir;
    struct Case {
        Size image;
        Mode mode;
        std::vector<std::string> types;
        Mode payload_mode;
    };
    // A slot is written if its side does not exceed the longer side of the image: 100 stops at 64,
    // and 512x300 goes up to 512. The 16 slot is written even for a smaller image, so that the
    // file has a picture. An RGB image that is not square becomes RGBA, because its borders are
    // transparent.
    const Case cases[] = {
        {{100, 100}, Mode::RGB, {"icp4", "ic11", "icp5", "ic12", "icp6"}, Mode::RGB},  // square "RGB" stays "RGB"
        {{512, 300}, Mode::RGB, {"icp4", "ic11", "icp5", "ic12", "icp6", "ic07", "ic13", "ic08", "ic14", "ic09"}, Mode::RGBA},
        {{10, 10}, Mode::RGBA, {"icp4"}, Mode::RGBA},  // enlarged to the 16 slot
        {{16, 16}, Mode::RGBA, {"icp4"}, Mode::RGBA},
    };
    for (const Case& c : cases) {
        // Printed through the stream operator of Size, so a failure names the image as "512x300".
        SCOPED_TRACE(::testing::PrintToString(c.image));
        const std::string path = dir.file("slots.icns");
        save(testutil::pattern_image(c.mode, c.image.width, c.image.height), path);
        const std::vector<Element> elements = our_entries(path);
        EXPECT_EQ(types_of(elements), c.types);
        for (const Element& e : elements) EXPECT_EQ(decode_from_memory(e.payload, "PNG").mode(), c.payload_mode) << e.type;
    }
}

TEST(IcnsWrite, NonSquareImageIsCentredOnTransparency) {
    testutil::TempDir dir;
    const std::string path = dir.file("wide.icns");
    const Image picture = testutil::pattern_image(Mode::RGB, 300, 200);
    save(picture, path);
    ImageFile file = ImageFile::open(path);
    // The longer side of 300 allows slots up to 256. Frame 6, "ic13", is 256 wide as well, so the
    // width check below cannot tell the two apart.
    ASSERT_TRUE(file.seek(7));  // ic08, 256
    const Image& frame = file.image();
    ASSERT_EQ(frame.width(), 256);
    // 256 x 171 picture with 42 transparent rows above and 43 below.
    for (int y : {0, 41, 213, 255}) EXPECT_EQ(frame.row(y)[4 * 128 + 3], 0) << y;
    // Byte 4 * 128 + 3 is the alpha of the middle column. Height 200 x 256 / 300 rounds to 171 and
    // leaves 85 rows, split 42 and 43. The picture thus fills rows 42 to 212, and the rows tested
    // lie on both sides of each edge.
    for (int y : {42, 128, 212}) EXPECT_EQ(frame.row(y)[4 * 128 + 3], 255) << y;
    // The crop box gives left, top, right and bottom with the last two exclusive, so 213 - 42 =
    // 171 rows are compared. A difference of 1 is tolerated.
    EXPECT_LE(max_difference(crop(frame, {0, 42, 256, 213}), resize(picture, 256, 171)), 1);
}

TEST(IcnsWrite, OnlyRgbAndRgbaAreStored) {
    testutil::TempDir dir;
    // Modes that the writer must refuse outright instead of converting them silently.
    for (Mode mode : {Mode::L, Mode::LA, Mode::P, Mode::One, Mode::CMYK, Mode::I}) {
        SCOPED_TRACE(mode_name(mode));
        const std::string path = dir.file("refused.icns");
        try {
            save(testutil::pattern_image(mode, 32, 32), path);
            ADD_FAILURE() << "written";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("ICNS cannot store images of mode \"" + std::string(mode_name(mode)) + "\""),
                      std::string::npos)
                << e.what();
        }
        // A refused save must not leave an empty or partial file under the target name.
        EXPECT_FALSE(fs::exists(path));
    }
    // Covers files under other names too, such as a temporary one left behind by a failed save.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}
