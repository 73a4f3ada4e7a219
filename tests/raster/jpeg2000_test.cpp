// SPDX-License-Identifier: MIT
// JPEG 2000 data (the pictures inside ICNS files): Plume's own reading of the SIZ marker, which
// comes before openjpeg's, on crafted headers, and on files opj_compress writes, which must
// still decode as opj_decompress reads them.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "raster/codecs/jpeg2000.h"
#include "plume/error.h"
#include "plume/file.h"
#include "plume/image.h"
#include "test_util.h"

using namespace plume;

namespace {

using Bytes = std::vector<std::uint8_t>;
// Stands in for the place the data came from. The tests pass bare JPEG 2000 bytes with no ICNS
// file around them, and expect this text at the start of the messages about damaged data.
constexpr char kContainer[] = "ICNS entry 'ic99'";

// Big-endian, the byte order of JPEG 2000 markers and boxes. Bits above the low 16 are dropped, so
// 16385 components can still be written but 65536 would come out as 0.
void put16(Bytes& b, std::uint32_t v) { b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}); }
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// Takes the left side by value, so neither operand changes and box bytes can be joined inside the
// case tables.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fields of a SIZ marker; components as Ssiz, XRsiz, YRsiz.
struct Siz {
    // The defaults describe a valid 64x64 picture in one tile, so a case changes only the field it
    // is about. The sound grids below fill these by position: far edge, picture offset, tile size,
    // tile origin, then components. Reordering the fields would silently change those cases.
    std::uint32_t x1 = 64, y1 = 64, x0 = 0, y0 = 0, tw = 64, th = 64, tx0 = 0, ty0 = 0;
    // Ssiz holds the bit depth minus one, with the top bit set for signed samples: 7 is 8 bits
    // unsigned, 0x8F is 16 bits signed.
    std::vector<std::array<std::uint8_t, 3>> components = {{7, 1, 1}};
    int length_off = 0;  // added to the Lsiz the components need
};

// SOC and the SIZ marker, then a COD, a QCD and one empty tile part: a header openjpeg reads.
Bytes codestream(const Siz& s) {
    Bytes b = {0xFF, 0x4F, 0xFF, 0x51};
    // Lsiz counts its own 2 bytes, the 2 after it, eight 32-bit fields and the component count, 38
    // in all, plus 3 for each component. One component gives 41, and a length_off of -1 writes the
    // 40 that the length case expects to be refused.
    put16(b, static_cast<std::uint32_t>(38 + 3 * static_cast<int>(s.components.size()) + s.length_off));
    put16(b, 0);
    // The order is the one the marker prescribes, each pair with x before y.
    for (std::uint32_t v : {s.x1, s.y1, s.x0, s.y0, s.tw, s.th, s.tx0, s.ty0}) put32(b, v);
    put16(b, static_cast<std::uint32_t>(s.components.size()));
    for (const auto& c : s.components) b.insert(b.end(), c.begin(), c.end());
    b.insert(b.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 5, 4, 4, 0, 0});  // COD
    // The length 19 covers its own 2 bytes, the style byte and the 16 step bytes added next. There
    // are 16 because the 5 decomposition levels in COD make 3 subbands each, plus one; changing
    // the levels means changing both numbers.
    b.insert(b.end(), {0xFF, 0x5C, 0, 19, 0x40});                          // QCD
    b.insert(b.end(), 16, 0x48);
    // The tile part's length of 14 is the 12 bytes of SOT with its marker plus the 2 of SOD, so no
    // packet data follows.
    b.insert(b.end(), {0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 14, 0, 1, 0xFF, 0x93, 0xFF, 0xD9});  // SOT, SOD, EOC
    return b;
}

Bytes box(const char* type, const Bytes& payload) {
    Bytes b;
    // A box's length includes its own 8-byte header: a 20-byte payload gives 28.
    put32(b, static_cast<std::uint32_t>(8 + payload.size()));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A JP2 file: the signature box, then the boxes given, as they are.
Bytes jp2(const std::vector<Bytes>& boxes) {
    Bytes b = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    b = b + box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    for (const Bytes& x : boxes) b.insert(b.end(), x.begin(), x.end());
    return b;
}

// Shortens the bytes without touching the lengths written in them, which is how the truncation
// cases arise. With three components, 4 + 38 + 4 keeps the fixed fields and 4 of the 9 component
// bytes.
Bytes cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

// Plume's limits for one scope, the full ones back after it.
struct ScopedLimits {
    // The limits outlive the call that sets them, so the destructor must reset them even when a
    // check throws. It restores the defaults, not the previous values, so these scopes should not
    // be nested.
    explicit ScopedLimits(const Limits& l) { set_limits(l); }
    ~ScopedLimits() { set_limits(Limits{}); }
};

}  // namespace

TEST(Jpeg2000Header, HostileAndImpossibleSizMarkersAreRefused) {
    auto siz = [](auto&& change) {
        Siz s;
        change(s);
        return codestream(s);
    };
    // One row of tiles: 989872128 / 16384 = 60417. That many could still be numbered, so it is the
    // pixel limit that has to refuse this header.
    const Bytes huge = siz([](Siz& s) { s.x1 = 989872128, s.y1 = 16384, s.tw = s.th = 16384; });
    Bytes xl_jp2c = {0, 0, 0, 1, 'j', 'p', '2', 'c', 0, 0, 0, 0, 0, 0, 0, 0};  // a 64-bit box length
    // Only the lowest byte of the 64-bit length is filled, which works while the box stays under
    // 256 bytes. Here it is 16 + 96 = 112.
    xl_jp2c[15] = static_cast<std::uint8_t>(16 + huge.size());
    xl_jp2c.insert(xl_jp2c.end(), huge.begin(), huge.end());
    struct Case {
        const char* what;
        Bytes bytes;
        // Need only be part of the error text, so some cases leave out the limit's value.
        std::string message;
        Limits limits = {};
    };
    const std::string damaged = std::string(kContainer) + " holds damaged JPEG 2000 data: ";
    // Several cases sit just past a boundary. 16384x16385 is one row over 268435456 pixels. A grid
    // of 256x256 is 65536 tiles, too many for a 16-bit tile number, while 255x255 is 65025 and so
    // gets as far as the proportion check. The 64x64 grid with 4 components fails only because its
    // case lowers the working memory to 32 MB; a larger grid passes under the default limits in
    // the next test.
    const Case cases[] = {
        // Sizes and tile grids Plume refuses before openjpeg allocates for them.
        {"over the pixel limit, in 60417 tiles", huge, "image size 989872128x16384 exceeds the limit of 268435456 pixels"},
        {"one row over the pixel limit", siz([](Siz& s) { s.x1 = 16384, s.y1 = 16385, s.tw = s.th = 1 << 20; }),
         "image size 16384x16385 exceeds the limit"},
        {"over the caller's pixel limit", siz([](Siz& s) { s.x1 = s.y1 = 5000, s.tw = s.th = 5000; }),
         "image size 5000x5000 exceeds the limit of 16777216 pixels", {1 << 24, 256 << 20}},
        {"1x1 tiles past what can be numbered", siz([](Siz& s) { s.x1 = s.y1 = 256, s.tw = s.th = 1; }),
         damaged + "its tile grid of 256x256 tiles of 1x1 pixels has more tiles than can be numbered"},
        {"1x1 tiles on a small picture", siz([](Siz& s) { s.x1 = s.y1 = 255, s.tw = s.th = 1; }),
         damaged + "its 255x255 tiles of 1x1 pixels are out of proportion to its 255x255 picture"},
        {"8x8 tiles on a large picture", siz([](Siz& s) { s.x1 = s.y1 = 1024, s.tw = s.th = 8; }),
         damaged + "its 128x128 tiles of 8x8 pixels are out of proportion to its 1024x1024 picture"},
        {"tile records past the working memory",
         siz([](Siz& s) { s.x1 = s.y1 = 2048, s.tw = s.th = 32, s.components.assign(4, {7, 1, 1}); }),
         std::string(kContainer) + " holds a JPEG 2000 image that needs more than 32 MB of working memory for its 64x64 "
                                   "tiles of 32x32 pixels",
         {kMaxPixels, 32 << 20}},
        // Impossible values.
        {"no columns", siz([](Siz& s) { s.x0 = s.x1; }), damaged + "the picture has no pixels"},
        {"row offset past the size", siz([](Siz& s) { s.y0 = s.y1 + 1, s.ty0 = s.y0; }), damaged + "the picture has no pixels"},
        {"tiles of no pixels", siz([](Siz& s) { s.th = 0; }), damaged + "its tiles have no pixels"},
        {"tile origin past the picture's", siz([](Siz& s) { s.x0 = 4, s.tx0 = 5; }), damaged + "its tile grid starts after the picture"},
        {"first tile before the picture", siz([](Siz& s) { s.y0 = 40, s.ty0 = 8, s.th = 32; }),
         damaged + "its first tile lies outside the picture"},
        {"no components", siz([](Siz& s) { s.components.clear(); }), damaged + "the picture has no components"},
        {"five components", siz([](Siz& s) { s.components.assign(5, {7, 1, 1}); }),
         std::string(kContainer) + " holds JPEG 2000 data with 5 components, which Plume cannot read"},
        {"more components than the format allows", siz([](Siz& s) { s.components.assign(16385, {7, 1, 1}); }),
         damaged + "it gives 16385 components"},
        {"39 bits per sample", siz([](Siz& s) { s.components = {{7, 1, 1}, {0x80 | 38, 1, 1}}; }),
         damaged + "component 1 has 39 bits per sample"},
        {"a sampling step of 0", siz([](Siz& s) { s.components = {{7, 1, 0}}; }), damaged + "component 0 has a sampling step of 0"},
        // Cut short or missing.
        {"SIZ length not the components'", siz([](Siz& s) { s.length_off = -1; }),
         damaged + "its SIZ marker gives a length of 40 bytes where its components need 41"},
        {"cut inside the fixed fields", cut(huge, 20), damaged + "it ends inside its SIZ marker"},
        {"cut inside the components", cut(siz([](Siz& s) { s.components.assign(3, {7, 1, 1}); }), 4 + 38 + 4),
         damaged + "it ends inside its SIZ marker"},
        // In a JP2 file.
        {"JP2 of the huge codestream, 64-bit box length", jp2({xl_jp2c}), "image size 989872128x16384 exceeds the limit"},
        {"JP2 whose last box runs to the end", jp2({Bytes{0, 0, 0, 0, 'j', 'p', '2', 'c'} + huge}), "exceeds the limit"},
        {"JP2 with no codestream box", jp2({box("jp2h", Bytes(20, 0))}), damaged + "it holds no codestream"},
        {"JP2 box of 4 bytes", jp2({Bytes{0, 0, 0, 4, 'j', 'p', '2', 'h'}}), damaged + "a box gives a length of 4 bytes"},
        {"JP2 box past the end", jp2({cut(box("jp2h", Bytes(20, 0)), 16)}), damaged + "it ends before its codestream"},
        {"JP2 codestream without SOC", jp2({box("jp2c", Bytes(50, 0))}), damaged + "its codestream does not start with SOC"},
        {"JP2 codestream without SIZ", jp2({box("jp2c", {0xFF, 0x4F, 0xFF, 0x52, 0, 12})}),
         damaged + "its codestream has no SIZ marker after SOC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the read and reset at the end of each pass, so a lowered limit does not reach
        // the next case.
        const ScopedLimits limits(c.limits);
        // Through the decoder's own header reading, which comes to ours first.
        try {
            read_jpeg2000_info(c.bytes, kContainer);
            // Records the failure without ending the test, so the remaining cases still run.
            ADD_FAILURE() << "read";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Jpeg2000Header, SoundGridsAreReadAndAccepted) {
    struct Case {
        const char* what;
        Siz siz;
        // Filled by position: width, height, components, tile width and height, tiles across and
        // down.
        Jpeg2000Header expected;
    };
    // In the first case the picture is 20 - 5 = 15 by 30 - 9 = 21, while the tiles count from
    // their own origin: (20 - 3) / 4 rounds up to 5 and (30 - 2) / 8 to 4. In the second the far
    // edge is 17384, but the limit applies to the 16384 columns left after the offset. The last
    // case's 37 means 38 bits, one less than the depth refused above.
    const Case cases[] = {
        // Offsets: the grid runs from the tile origin to the far edge.
        {"offsets", {20, 30, 5, 9, 4, 8, 3, 2, {{7, 1, 1}}}, {15, 21, 1, 4, 8, 5, 4}},
        {"an offset brings the picture to the limit", {17384, 16384, 1000, 0, 16384, 16384, 0, 0, {{7, 1, 1}}},
         {16384, 16384, 1, 16384, 16384, 2, 1}},
        {"the pixel limit in one tile", {16384, 16384, 0, 0, 16384, 16384, 0, 0, {{7, 1, 1}}}, {16384, 16384, 1, 16384, 16384, 1, 1}},
        {"a small picture in small tiles", {255, 255, 0, 0, 8, 8, 0, 0, {{7, 1, 1}}}, {255, 255, 1, 8, 8, 32, 32}},
        {"a large picture in 32x32 tiles",
         {4096, 4096, 0, 0, 32, 32, 0, 0, {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}, {7, 1, 1}}},
         {4096, 4096, 4, 32, 32, 128, 128}},
        {"subsampled and signed components", {64, 48, 0, 0, 64, 64, 0, 0, {{0x8F, 1, 1}, {7, 2, 2}, {37, 255, 1}}},
         {64, 48, 3, 64, 64, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Jpeg2000Header h = read_jpeg2000_header(codestream(c.siz), kContainer);
        const Jpeg2000Header& e = c.expected;
        EXPECT_EQ((std::array{h.width, h.height, h.tile_width, h.tile_height, h.tiles_across, h.tiles_down}),
                  (std::array{e.width, e.height, e.tile_width, e.tile_height, e.tiles_across, e.tiles_down}));
        EXPECT_EQ(h.components, e.components);
        // Reading the header and checking it against the limits are separate calls, so a grid must
        // pass both to count as accepted.
        EXPECT_NO_THROW(check_jpeg2000_limits(h, kContainer));
    }
}

// Files as opj_compress writes them, with tiles, offsets and tile offsets, as bare codestreams
// and as JP2 files: decoded as opj_decompress decodes them.
TEST(Jpeg2000Files, OpjCompressOutputDecodesAsOpjDecompressReadsIt) {
    testutil::TempDir dir;
    struct Case {
        Mode mode;
        int width, height;
        const char* options;
        const char* ext;
    };
    // In the options, -t is the tile size, -n the number of resolutions, -d the picture's offset,
    // -T the tile origin and -r the compression ratio. The extension decides whether opj_compress
    // writes a bare codestream or a JP2 file.
    const Case cases[] = {
        {Mode::RGB, 96, 80, "", "j2k"},
        {Mode::RGBA, 96, 80, "", "jp2"},
        {Mode::L, 70, 50, "-t 16,16 -n 3", "j2k"},
        {Mode::RGB, 100, 90, "-t 32,24 -n 4 -d 7,5 -T 3,2", "jp2"},
        {Mode::RGBA, 64, 64, "-t 8,8 -n 3", "j2k"},
        {Mode::L, 40, 30, "-d 1000,2000 -r 20", "jp2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(mode_name(c.mode)) + " " + c.options + " " + c.ext);
        const std::string source = dir.file("source.png"), coded = dir.file(std::string("coded.") + c.ext),
                          theirs = dir.file("theirs.png");
        save(testutil::pattern_image(c.mode, c.width, c.height), source);
        std::string out;
        // Asserted, because every later step needs the coded file. The tool's error output is
        // folded into its normal output so that a failure can show it.
        ASSERT_EQ(testutil::run_command("opj_compress -i " + testutil::q(source) + " -o " + testutil::q(coded) + " " +
                                            c.options + " 2>&1",
                                        &out),
                  0)
            << out;
        ASSERT_EQ(testutil::run_command("opj_decompress -i " + testutil::q(coded) + " -o " + testutil::q(theirs) + " 2>&1", &out), 0)
            << out;
        const Bytes bytes = testutil::read_bytes(coded);
        const Jpeg2000Info info = read_jpeg2000_info(bytes, kContainer);
        // The picture's own size, without its offset: the case with -d 1000,2000 must still report
        // 40x30.
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        const Image ours = decode_jpeg2000(bytes, kContainer);
        EXPECT_EQ(ours.mode(), c.mode);
        // The reference is opj_decompress's output rather than the source picture, so even the
        // lossy -r 20 case must match exactly.
        EXPECT_EQ(testutil::max_difference(ours, load(theirs)), 0);
    }
}
