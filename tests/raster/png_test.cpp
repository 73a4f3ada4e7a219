// SPDX-License-Identifier: MIT
// PNG codec: public suites, round trips checked by independent tools, hostile files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "plume/error.h"
#include "plume/file.h"
#include "plume/image.h"
#include "test_util.h"

using namespace plume;
using testutil::read_bytes;
using testutil::write_bytes;
namespace fs = std::filesystem;

namespace {



// The numbers of a flat JSON array.
std::vector<int> read_json_numbers(const fs::path& path) {
    std::ifstream in(path);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<int> out;
    // Non-digits are skipped, so "[12, 7]" gives 12 and 7. A minus sign or decimal point would be
    // skipped as well, which limits the dumps to non-negative integers. The string's terminating
    // NUL ends the loop.
    for (const char* p = text.c_str(); *p;) {
        if (std::isdigit(static_cast<unsigned char>(*p))) {
            char* end = nullptr;
            out.push_back(static_cast<int>(std::strtol(p, &end, 10)));
            p = end;
        } else {
            ++p;
        }
    }
    return out;
}

// Reads one 32-bit pixel in host byte order. Copying the bytes avoids an aliased or misaligned
// integer read from the byte row.
std::int32_t int_at(const Image& img, int x, int y) {
    std::int32_t v;
    std::memcpy(&v, img.row(y) + 4 * x, 4);
    return v;
}

// Our pixels as r,g,b,a per pixel, converted here rather than by the library. 8-bit modes give
// 0..255; "I" gives its value in r, g and b and 65535 in a.
std::vector<int> to_rgba(const Image& img) {
    std::vector<int> out;
    out.reserve(std::size_t(img.width()) * img.height() * 4);
    for (int y = 0; y < img.height(); ++y) {
        const std::uint8_t* p = img.row(y);
        for (int x = 0; x < img.width(); ++x) {
            int r, g, b, a = 255;
            switch (img.mode()) {
                // Both modes are read as one byte per pixel, and the byte is taken as the grey
                // level without scaling.
                case Mode::One:
                case Mode::L: r = g = b = p[x]; break;
                case Mode::LA: r = g = b = p[2 * x], a = p[2 * x + 1]; break;
                case Mode::RGB: r = p[3 * x], g = p[3 * x + 1], b = p[3 * x + 2]; break;
                case Mode::RGBA: r = p[4 * x], g = p[4 * x + 1], b = p[4 * x + 2], a = p[4 * x + 3]; break;
                case Mode::P: {
                    // Checked access: an index beyond the palette throws instead of reading past
                    // its end.
                    const Rgba c = img.palette()->colors.at(p[x]);
                    r = c.r, g = c.g, b = c.b, a = c.a;
                    break;
                }
                case Mode::I: r = g = b = int_at(img, x, y), a = 65535; break;
                // The result is cut short here, so a caller that compares sizes fails too.
                default: ADD_FAILURE() << "unexpected mode " << mode_name(img.mode()); return out;
            }
            out.insert(out.end(), {r, g, b, a});
        }
    }
    return out;
}

// Returns the text of the library error that the action throws. Without one it returns a marker
// that matches none of the expected messages, so the test fails and prints a readable reason.
// Exceptions of other types pass through to the test framework.
std::string message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

fs::path suite_dir() { return testutil::corpus_dir() / "pngsuite"; }

// A chunk with its length and CRC.
void append_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    // PNG integers are big-endian, so the top byte goes out first: 0x01020304 becomes 01 02 03 04.
    const auto put32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    put32(static_cast<std::uint32_t>(data.size()));
    // Taken after the length is written, so that the CRC below starts at the type.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A PNG whose header claims the given size, with a little image data.
std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height, std::uint8_t color_type) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    for (std::uint32_t v : {width, height}) {
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> s));
    }
    // Bit depth 8, the colour type, then compression, filter and interlace methods all 0. With the
    // two sizes this makes the 13 bytes of an IHDR.
    ihdr.insert(ihdr.end(), {8, color_type, 0, 0, 0});
    append_chunk(out, "IHDR", ihdr);
    // These 4096 bytes are less than one row of the 20000-pixel RGBA case, which needs 20000 * 4 +
    // 1 = 80001 bytes with its filter byte.
    std::vector<std::uint8_t> raw(4096, 0);
    std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(raw.size())));
    // In and out parameter: compress() takes the buffer's capacity and replaces it with the real
    // size, to which the buffer is then cut.
    uLongf packed_size = static_cast<uLongf>(packed.size());
    compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);
    append_chunk(out, "IDAT", packed);
    append_chunk(out, "IEND", {});
    return out;
}

// A small well-formed ICC profile, colour space "RGB " or "GRAY": a white point and a copyright
// text of varied letters (libpng ignores iCCP chunks that compress to almost nothing).
Bytes icc_profile(const char* space) {
    Bytes p(176 + 8 + 200, 0);
    const auto text = [&](std::size_t at, const char* s) { std::memcpy(p.data() + at, s, 4); };
    const auto u32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    // Fixed-point numbers with 16 fraction bits, so 0x10000 is 1.0 and 0xf6d6 is about 0.9642.
    // They are written twice, as the header's illuminant and as the white point tag.
    const std::uint32_t d50[3] = {0xf6d6, 0x10000, 0xd32d};
    u32(0, static_cast<std::uint32_t>(p.size()));
    u32(8, 0x02100000);  // version 2.1
    text(12, "mntr");
    text(16, space);
    text(20, "XYZ ");
    text(36, "acsp");
    for (int i = 0; i < 3; ++i) u32(68 + 4 * i, d50[i]);
    // The tag table: a count of 2, then signature, offset and size for each tag. The second
    // entry's 148 to 152 say offset 176 and size 208, which ends exactly at byte 384.
    u32(128, 2);
    text(132, "wtpt");
    u32(136, 156);
    u32(140, 20);
    text(144, "cprt");
    u32(148, 176);
    u32(152, 208);
    text(156, "XYZ ");
    for (int i = 0; i < 3; ++i) u32(164 + 4 * i, d50[i]);
    text(176, "text");
    // Seeding from the colour space makes the text repeatable: a second call with the same
    // argument gives identical bytes, which the round-trip test relies on when it compares
    // profiles.
    std::uint32_t seed = space[0];
    // Stops one byte early so that the text keeps a terminating zero.
    for (std::size_t i = 184; i + 1 < p.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        p[i] = static_cast<std::uint8_t>('A' + (seed >> 16) % 26);
    }
    return p;
}

}  // namespace

// ------------------------------------------------------------------ public suites

TEST(PngSuite, ValidFilesMatchTheirPixelDumps) {
    const fs::path png_dir = suite_dir() / "png";
    REQUIRE_CORPUS_PATH(png_dir);
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(png_dir)) {
        const std::string name = entry.path().stem().string();
        if (name.size() != 8 || name[0] == 'x') continue;  // PngSuite names; x* are the corrupt ones
        SCOPED_TRACE(name);
        // The name carries the expectations: in "basn0g16", characters 4 and 5 give the colour
        // type "0g" and the last two the bit depth 16.
        const std::string type = name.substr(4, 2);
        const int depth = std::stoi(name.substr(6, 2));
        const std::vector<std::uint8_t> bytes = read_bytes(entry.path());
        const bool trns = std::search(bytes.begin(), bytes.end(), "tRNS", "tRNS" + 4) != bytes.end();

        // Mode by colour type, depth and transparency.
        Mode want;
        // The order of the checks matters. Depth 16 comes first, so a 16-bit grey file stays "I"
        // even with a tRNS chunk, and transparency comes before depth 1, so a transparent 1-bit
        // file is expected as "LA" rather than "1".
        if (type == "0g") want = depth == 16 ? Mode::I : trns ? Mode::LA : depth == 1 ? Mode::One : Mode::L;
        else if (type == "2c") want = trns ? Mode::RGBA : Mode::RGB;
        else if (type == "3p") want = Mode::P;
        else if (type == "4a") want = Mode::LA;
        else want = Mode::RGBA;

        ImageFile file = ImageFile::open(entry.path().string());
        EXPECT_EQ(file.format(), "PNG");
        // Checked before image() is called, so the mode announced on opening has to agree with the
        // decoded one tested below.
        EXPECT_EQ(file.mode(), want) << "mode " << mode_name(file.mode());
        const Image& img = file.image();
        EXPECT_EQ(img.width(), file.width());
        EXPECT_EQ(img.height(), file.height());
        ASSERT_EQ(img.mode(), want);

        // 16-bit colour is reduced to its high byte; "I" keeps the full value.
        std::vector<int> expected;
        // A dump already reduced to 8 bits is preferred where one exists. Otherwise the 16-bit
        // dump is shifted, so 0xABCD is expected as 0xAB, not rounded.
        if (depth == 16 && want != Mode::I && fs::exists(suite_dir() / "json" / (name + "_to8.json"))) {
            expected = read_json_numbers(suite_dir() / "json" / (name + "_to8.json"));
        } else {
            expected = read_json_numbers(suite_dir() / "json" / (name + ".json"));
            if (depth == 16 && want != Mode::I) {
                for (int& v : expected) v >>= 8;
            }
        }
        const std::vector<int> got = to_rgba(img);
        ASSERT_EQ(got.size(), expected.size());
        int mismatches = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // "I" ignores a tRNS colour (tbwn0g16): alpha is not compared.
            if (want == Mode::I && i % 4 == 3) continue;
            // The increment runs for each mismatch, but just the first three print details, which
            // keeps a wholly wrong image from flooding the log.
            if (got[i] != expected[i] && mismatches++ < 3) {
                ADD_FAILURE() << "pixel " << i / 4 << " channel " << i % 4 << ": " << got[i] << " != " << expected[i];
            }
        }
        EXPECT_EQ(mismatches, 0);
        ++checked;
    }
    // A fixed count catches files that the name filter drops by mistake, or an incomplete corpus,
    // which would otherwise pass unnoticed. It has to change with the corpus.
    EXPECT_EQ(checked, 161);
}

TEST(PngSuite, CorruptFilesFail) {
    const fs::path png_dir = suite_dir() / "png";
    REQUIRE_CORPUS_PATH(png_dir);
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(png_dir)) {
        const std::string name = entry.path().filename().string();
        if (name[0] != 'x') continue;
        SCOPED_TRACE(name);
        EXPECT_THROW(load(entry.path().string()), Error);
        ++checked;
    }
    // Guards against a loop that found nothing to test.
    EXPECT_EQ(checked, 14);
}

TEST(PngSuite, MetadataChunks) {
    REQUIRE_CORPUS_PATH(suite_dir());
    const fs::path dir = suite_dir() / "png";
    // pHYs in pixels per metre becomes dpi; a pHYs without unit (aspect ratio only) does not.
    EXPECT_EQ(get_dpi(load((dir / "cdun2c08.png").string()).info()), (RealPair{1000 * 0.0254, 1000 * 0.0254}));
    EXPECT_FALSE(load((dir / "cdfn2c08.png").string()).info().contains(key::dpi));
    EXPECT_FALSE(load((dir / "basn2c08.png").string()).info().contains(key::dpi));

    const Image exif = load((dir / "exif2c08.png").string());
    // get_if gives null when the entry holds another type, so the assertion below must come before
    // the pointer is used.
    const Bytes* block = std::get_if<Bytes>(&exif.info().at(key::exif));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 978u);
    // The explicit length keeps the NUL inside the string; without it the expected text would end
    // after "MM". These four bytes open a big-endian TIFF header, so the block starts directly
    // with its TIFF data.
    EXPECT_EQ(std::string(block->begin(), block->begin() + 4), std::string("MM\0*", 4));
}

TEST(GoTestdata, ValidDecodeAndInvalidFail) {
    const fs::path dir = testutil::corpus_dir() / "go-image-testdata" / "png";
    REQUIRE_CORPUS_PATH(dir);
    for (const char* name : {"invalid-crc32.png", "invalid-noend.png", "invalid-trunc.png", "invalid-zlib.png"}) {
        EXPECT_THROW(load((dir / name).string()), Error) << name;
    }
    // Pixels that index past a 255-entry palette: pngcheck and libpng accept the file; the missing
    // entry reads as opaque black.
    const Image palette = load((dir / "invalid-palette.png").string());
    ASSERT_EQ(palette.mode(), Mode::P);
    // The palette is filled up to 256 entries, so that index 255, used by the pixel at (15, 15),
    // has an entry to refer to.
    ASSERT_EQ(palette.palette()->colors.size(), 256u);
    EXPECT_EQ(palette.row(15)[15], 255);
    EXPECT_EQ(palette.palette()->colors[255], (Rgba{0, 0, 0, 255}));

    // Interlacing changes the order in which pixels are stored, not the picture, so both files
    // must decode alike.
    EXPECT_TRUE(load((dir / "gray-gradient.interlaced.png").string())
                    .same_pixels(load((dir / "gray-gradient.png").string())));
    int decoded = 0;
    for (const fs::path& sub : {dir, dir / "pngsuite"}) {
        for (const auto& entry : fs::directory_iterator(sub)) {
            const std::string name = entry.path().filename().string();
            // The extension test also skips the "pngsuite" subdirectory that the first pass comes
            // across.
            if (entry.path().extension() != ".png" || name.starts_with("invalid-")) continue;
            EXPECT_NO_THROW(load(entry.path().string())) << name;
            ++decoded;
        }
    }
    EXPECT_GT(decoded, 40);
}

// ------------------------------------------------------------------ writing

struct RoundTrip {
    const char* label;
    Image image;
    // Passed to icc_profile(), which copies exactly four characters, hence the trailing space in
    // "RGB ".
    const char* icc_space;  // nullptr: no profile
};

// The width of 37 leaves rows ending inside a byte at small depths: 37 pixels take 5 bytes at 1
// bit with 3 bits spare, 10 bytes at 2 bits and 19 bytes at 4 bits. Errors in packing the end of a
// row would show up as wrong pixels.
std::vector<RoundTrip> round_trip_cases() {
    std::vector<RoundTrip> cases;
    cases.push_back({"1", testutil::pattern_image(Mode::One, 37, 23), "GRAY"});
    cases.push_back({"L", testutil::pattern_image(Mode::L, 37, 23), "GRAY"});
    cases.push_back({"LA", testutil::pattern_image(Mode::LA, 37, 23), nullptr});
    cases.push_back({"RGB", testutil::pattern_image(Mode::RGB, 37, 23), "RGB "});
    cases.push_back({"RGBA", testutil::pattern_image(Mode::RGBA, 37, 23), "RGB "});
    cases.push_back({"I", testutil::pattern_image(Mode::I, 37, 23), "GRAY"});
    cases.push_back({"P 256 colours", testutil::pattern_image(Mode::P, 37, 23), "RGB "});
    // Small palettes are written at 1, 2 and 4 bits; translucent entries go into tRNS.
    for (int entries : {2, 3, 16}) {
        Image img(Mode::P, 37, 23);
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) img.mutable_row(y)[x] = static_cast<std::uint8_t>((x * 7 + y * 3) % entries);
        }
        Palette pal;
        for (int i = 0; i < entries; ++i) {
            // Spreads the values over 0 to 255: 3 entries give 0, 127 and 255, and 16 entries go
            // up in steps of 17. The divisor needs at least two entries.
            const auto v = static_cast<std::uint8_t>(i * 255 / (entries - 1));
            // Entry 1 is fully transparent and entry 2 half transparent. The 2-colour palette has
            // no entry 2, so it tests full transparency alone.
            pal.colors.push_back({v, static_cast<std::uint8_t>(255 - v), 40, static_cast<std::uint8_t>(i == 1 ? 0 : i == 2 ? 128 : 255)});
        }
        img.set_palette(pal);
        cases.push_back({entries == 2 ? "P 2 colours" : entries == 3 ? "P 3 colours" : "P 16 colours", img, nullptr});
    }
    cases.push_back({"RGB 1x1", testutil::pattern_image(Mode::RGB, 1, 1), nullptr});
    return cases;
}

TEST(PngWrite, RoundTripsEveryModeWithDpiAndProfile) {
    testutil::TempDir dir;
    for (RoundTrip& c : round_trip_cases()) {
        SCOPED_TRACE(c.label);
        // The profile travels in the image's info, not in the save options, unlike the dpi below.
        if (c.icc_space) c.image.info()[key::icc_profile] = icc_profile(c.icc_space);
        const std::string path = dir.file("out.png");
        SaveOptions options;
        // Different values per axis would reveal swapped axes. PNG stores whole pixels per metre:
        // 300 / 0.0254 = 11811.02 becomes 11811, and 72 / 0.0254 = 2834.65 becomes 2835.
        options.dpi = RealPair{300, 72};
        save(c.image, path, options);

        std::string report;
        EXPECT_EQ(testutil::run_command("pngcheck -v " + path, &report), 0) << report;
        EXPECT_NE(report.find("11811x2835 pixels/meter"), std::string::npos) << report;

        const Image back = load(path);
        EXPECT_EQ(back.format(), "PNG");
        EXPECT_TRUE(back.same_pixels(c.image)) << "read back as " << mode_name(back.mode());
        // The rounding to whole pixels per metre isn't undone on reading, so 300 dpi comes back as
        // 299.9994 rather than 300.
        EXPECT_EQ(get_dpi(back.info()), (RealPair{11811 * 0.0254, 2835 * 0.0254}));
        EXPECT_DOUBLE_EQ(get_dpi(back.info())->first, 299.9994);
        if (c.icc_space) {
            ASSERT_TRUE(back.info().contains(key::icc_profile));
            EXPECT_EQ(std::get<Bytes>(back.info().at(key::icc_profile)), icc_profile(c.icc_space));
        } else {
            // Saving without a profile must not make one appear in the file.
            EXPECT_FALSE(back.info().contains(key::icc_profile));
        }

        // An independent reader sees the same pixels (vips expands palettes and keeps 16 bits).
        std::string header;
        // When the tool isn't installed the command fails and the rest of this case is skipped, so
        // the comparison below is an extra check, not a requirement for running the tests.
        if (testutil::run_command("command -v vips >/dev/null && vipsheader -f bands " + path, &header) != 0) continue;
        const int bands = std::stoi(header);
        ASSERT_EQ(testutil::run_command("vips rawsave " + path + " " + dir.file("raw")), 0);
        const std::vector<std::uint8_t> raw = read_bytes(dir.file("raw"));
        const std::vector<int> ours = to_rgba(c.image);
        const bool wide = c.image.mode() == Mode::I;
        // The raw dump has no header. The 37x23 pictures have 851 pixels, so three 8-bit bands
        // make 2553 bytes and one 16-bit band makes 1702.
        ASSERT_EQ(raw.size(), ours.size() / 4 * bands * (wide ? 2 : 1));
        int mismatches = 0;
        for (std::size_t px = 0; px < ours.size() / 4; ++px) {
            for (int b = 0; b < bands; ++b) {
                // The second of two bands is alpha, which to_rgba() puts at index 3. With three or
                // four bands the positions already agree.
                const int channel = bands <= 2 && b == 1 ? 3 : b;  // grey+alpha
                int theirs = raw[px * bands + b];
                if (wide) {
                    std::uint16_t v;
                    // For wide samples the index counts 16-bit values, so the byte offset is
                    // doubled. This replaces the single byte read above.
                    std::memcpy(&v, raw.data() + 2 * (px * bands + b), 2);
                    theirs = v;
                }
                mismatches += theirs != std::clamp(ours[px * 4 + channel], 0, wide ? 65535 : 255);
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(PngWrite, ClampsIntegersAndDropsUnsuitableProfiles) {
    Image img(Mode::I, 4, 1);
    // One value below the range, both of its ends and one above: -5 must become 0 and 70000 must
    // become 65535, while the ends stay as they are. Wrapping to 16 bits would give 65531 and 4464
    // instead.
    const std::int32_t values[4] = {-5, 0, 65535, 70000};
    std::memcpy(img.mutable_row(0), values, sizeof values);
    // An RGB profile cannot go on a grey PNG; it is left out rather than failing the write.
    img.info()[key::icc_profile] = icc_profile("RGB ");
    const Image back = decode_from_memory(encode_to_memory(img, "PNG"), "PNG");
    ASSERT_EQ(back.mode(), Mode::I);
    EXPECT_EQ(int_at(back, 0, 0), 0);
    EXPECT_EQ(int_at(back, 1, 0), 0);
    EXPECT_EQ(int_at(back, 2, 0), 65535);
    EXPECT_EQ(int_at(back, 3, 0), 65535);
    EXPECT_FALSE(back.info().contains(key::icc_profile));
    // No dpi was asked for, so none may be read back.
    EXPECT_FALSE(back.info().contains(key::dpi));
}

TEST(PngWrite, LargeImagesOfBothKindsRoundTrip) {
    // Above the size where the encoder samples rows to choose its zlib settings: a noisy
    // photo-like image and a flat graphic with repeated shapes.
    Image noisy = testutil::pattern_image(Mode::RGB, 1500, 1200);
    Image graphic(Mode::RGBA, 1500, 1200);
    for (int y = 0; y < graphic.height(); ++y) {
        std::uint8_t* row = graphic.mutable_row(y);
        for (int x = 0; x < graphic.width(); ++x) {
            // The picture is divided into cells of 6x11 pixels. Cells on every seventh diagonal
            // get a 4x8 block of ink in their corner, which leaves gaps like those between
            // letters: pixel (0, 0) is ink, (4, 0) is not.
            const bool ink = (x / 6 + y / 11) % 7 == 0 && x % 6 < 4 && y % 11 < 8;
            row[4 * x] = ink ? 20 : 250, row[4 * x + 1] = ink ? 20 : 248, row[4 * x + 2] = 240, row[4 * x + 3] = 255;
        }
    }
    for (const Image* img : {&noisy, &graphic}) {
        const std::vector<std::uint8_t> bytes = encode_to_memory(*img, "PNG");
        EXPECT_TRUE(decode_from_memory(bytes, "PNG").same_pixels(*img));
        // Just the flat graphic has a size bound, as its repeated shapes must compress well. Its
        // pixels take 1500 * 1200 * 4 = 7,200,000 bytes, and a fiftieth of that is 144,000. For
        // the noisy picture the round trip is enough.
        if (img == &graphic) {
            EXPECT_LT(bytes.size(), img->byte_size() / 50);
        }
    }
}

TEST(PngWrite, RefusesModesPngCannotStore) {
    for (Mode mode : {Mode::F, Mode::CMYK, Mode::YCbCr, Mode::LAB, Mode::HSV}) {
        // The pixels are never set, because the refusal depends on the mode alone.
        const std::string msg = message_of([&] { encode_to_memory(Image(mode, 4, 4), "PNG"); });
        EXPECT_NE(msg.find("PNG cannot store"), std::string::npos) << msg;
    }
}

TEST(PngWrite, OutputFailureIsReportedAsItself) {
    // An output that accepts data until the running total passes 1000 bytes, so the failure comes
    // in the middle of writing. The picture has to encode to more than that for the test to work.
    struct Failing : Output {
        std::size_t written = 0;
        void write(const void*, std::size_t size) override {
            written += size;
            if (written > 1000) throw Error("the disk is full");
        }
    } out;
    // The whole message is compared, so an encoder that wrapped the output's error or replaced it
    // with its own would fail here.
    EXPECT_EQ(message_of([&] { encode_png(testutil::pattern_image(Mode::RGB, 200, 200), {}, out); }), "the disk is full");
}

// ------------------------------------------------------------------ hostile files

TEST(PngRead, TruncatedFilesFailCleanly) {
    testutil::TempDir dir;
    const std::string source = dir.file("full.png");
    save(testutil::pattern_image(Mode::RGBA, 64, 48), source);
    std::vector<std::vector<std::uint8_t>> files = {read_bytes(source)};
    if (fs::exists(suite_dir())) files.push_back(read_bytes(suite_dir() / "png" / "basi6a08.png"));  // interlaced
    for (const auto& full : files) {
        // The cuts fall after the signature (8), inside IHDR (20), right after it (33) and a
        // little further on (45), then halfway. Removing the last 12 bytes takes away exactly the
        // IEND chunk, and removing one leaves its CRC incomplete, so a file with all its pixels
        // still fails without a full ending.
        for (std::size_t cut : {std::size_t(8), std::size_t(20), std::size_t(33), std::size_t(45), full.size() / 2,
                                full.size() - 12, full.size() - 1}) {
            SCOPED_TRACE(cut);
            const std::string path = dir.file("cut.png");
            write_bytes(path, std::vector<std::uint8_t>(full.begin(), full.begin() + cut));
            const std::string msg = message_of([&] { load(path); });
            EXPECT_NE(msg.find("PNG data ends early"), std::string::npos) << msg;
        }
    }
}

TEST(PngRead, HugeSizesAreRefusedBeforeAllocating) {
    testutil::TempDir dir;
    const std::string path = dir.file("huge.png");
    // 100000 * 100000 is 10,000,000,000 pixels, more than a 32-bit product can hold.
    write_bytes(path, png_claiming(100000, 100000, 2));
    std::string msg = message_of([&] { ImageFile::open(path); });
    EXPECT_NE(msg.find("exceeds the limit"), std::string::npos) << msg;
    // The largest width that PNG permits, with a height of 1, so the limit must catch a picture
    // that is extreme in one direction.
    write_bytes(path, png_claiming(0x7fffffff, 1, 0));
    msg = message_of([&] { ImageFile::open(path); });
    EXPECT_NE(msg.find("exceeds the limit"), std::string::npos) << msg;

    // Within the limit (800 MB of RGBA) but with a few bytes of data: refused without allocating.
    write_bytes(path, png_claiming(20000, 10000, 6));
    // Opening succeeds because the size is within the limit; the shortage of data comes to light
    // when image() asks for the pixels.
    ImageFile file = ImageFile::open(path);
    EXPECT_EQ(file.width(), 20000);
    EXPECT_EQ(file.mode(), Mode::RGBA);
    msg = message_of([&] { file.image(); });
    EXPECT_NE(msg.find("PNG data ends early"), std::string::npos) << msg;
}

TEST(PngRead, DamagedDataNamesTheProblem) {
    // A flipped byte inside the image data breaks the chunk's CRC.
    std::vector<std::uint8_t> bytes = encode_to_memory(testutil::pattern_image(Mode::RGB, 40, 40), "PNG");
    const auto idat = std::search(bytes.begin(), bytes.end(), "IDAT", "IDAT" + 4);
    ASSERT_NE(idat, bytes.end());
    // The iterator points at the chunk type, so index 10 is the seventh byte of the data. XOR with
    // a non-zero value is certain to change it, and the CRC is left as it was.
    idat[10] ^= 0x55;
    const std::string msg = message_of([&] { decode_from_memory(bytes, "PNG"); });
    // Searching backwards from position 0 can match just at the start, which makes this a test of
    // the prefix.
    EXPECT_EQ(msg.rfind("PNG data is damaged: ", 0), 0u) << msg;
}

TEST(PngRead, MutatedFilesDecodeOrFailWithError) {
    // Random byte changes with every chunk CRC repaired afterwards, so the damage reaches the
    // chunk parsers and zlib rather than stopping at the CRC check.
    std::vector<std::vector<std::uint8_t>> sources;
    Image with_profile = testutil::pattern_image(Mode::RGB, 20, 9);
    with_profile.info()[key::icc_profile] = icc_profile("RGB ");
    SaveOptions options;
    options.dpi = RealPair{96, 96};
    sources.push_back(encode_to_memory(with_profile, "PNG", options));
    // Without the corpus the test still runs, on the one picture encoded here.
    if (fs::exists(suite_dir())) {
        for (const char* name : {"basi0g04", "basn3p02", "basi6a16", "tbbn2c16", "tbrn2c08", "exif2c08", "ct1n0g04"}) {
            sources.push_back(read_bytes(suite_dir() / "png" / (std::string(name) + ".png")));
        }
    }
    // The fixed seed repeats the same sequence of changes on each run, so a failure can be
    // reproduced. Adding a source in the middle shifts the changes made to those after it.
    std::mt19937 rng(12345);
    int decoded = 0, refused = 0;
    for (const auto& source : sources) {
        for (int round = 0; round < 150; ++round) {
            std::vector<std::uint8_t> bytes = source;
            const int changes = 1 + static_cast<int>(rng() % 4);
            // One to four changes per round. Offsets start at 8 to leave the signature intact, as
            // damage there would end decoding before the chunks are reached.
            for (int i = 0; i < changes; ++i) bytes[8 + rng() % (bytes.size() - 8)] = static_cast<std::uint8_t>(rng());
            for (std::size_t at = 8; at + 12 <= bytes.size();) {
                const std::uint32_t length = (std::uint32_t(bytes[at]) << 24) | (bytes[at + 1] << 16) |
                                             (bytes[at + 2] << 8) | bytes[at + 3];
                // The loop condition keeps this subtraction from going below zero. A damaged
                // length that reaches past the file ends the walk, and the chunks from there on
                // keep their old CRCs.
                if (length > bytes.size() - at - 12) break;
                // Length plus 4 covers the type and the data, as in append_chunk(). The result
                // goes right behind them, at offset 8 + length of the chunk.
                const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, bytes.data() + at + 4, length + 4));
                for (int k = 0; k < 4; ++k) bytes[at + 8 + length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
                at += 12 + length;
            }
            try {
                const Image img = decode_from_memory(bytes, "PNG");
                // Decoding without an error isn't enough: callers use pixels as palette indexes,
                // so each one must have an entry even when PLTE or the header was damaged.
                if (img.mode() == Mode::P) {
                    for (int y = 0; y < img.height(); ++y) {
                        for (int x = 0; x < img.width(); ++x) ASSERT_LT(img.row(y)[x], img.palette()->colors.size());
                    }
                }
                ++decoded;
            } catch (const Error&) {
                ++refused;
            }
        }
    }
    // Both outcomes must occur, or the changes would be too mild or too destructive to exercise
    // much.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}

// ---------------------------------------------------------------- animated PNG

namespace {

// One frame as the file stores it: a rectangle placed with its top left corner at (x, y) on the
// canvas, which may be smaller than the canvas.
struct ApngPart {
    int x, y;
    plume::Image pixels;  // "RGBA"
    // Values as in the fcTL chunk. Dispose 0 leaves the canvas, 1 clears the frame's area and 2
    // restores what was there before; blend 0 replaces pixels and 1 draws over them.
    int dispose, blend;
    int delay_ms;
};

void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    auto be = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    be(static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be(static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(data.size() + 4))));
}

std::vector<std::uint8_t> be32s(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : values) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    }
    return out;
}

// The IDAT payload of a PNG written by Plume.
std::vector<std::uint8_t> idat_of(const plume::Image& img) {
    const std::vector<std::uint8_t> png = plume::encode_to_memory(img, "PNG");
    std::vector<std::uint8_t> data;
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const std::uint32_t n = std::uint32_t{png[pos]} << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
        if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0) data.insert(data.end(), &png[pos + 8], &png[pos + 8 + n]);
        pos += 12 + n;
    }
    return data;
}

// An animated PNG of "RGBA" frames. With a default image, it is shown to readers without
// animation and, when default_in_animation, is also frame 0 (parts[0]).
std::vector<std::uint8_t> apng(int w, int h, const std::vector<ApngPart>& parts, bool default_in_animation,
                               int plays = 0) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> ihdr = be32s({static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
    for (int v : {8, 6, 0, 0, 0}) ihdr.push_back(static_cast<std::uint8_t>(v));  // 8-bit RGBA
    chunk(out, "IHDR", ihdr);
    chunk(out, "acTL", be32s({static_cast<std::uint32_t>(parts.size()), static_cast<std::uint32_t>(plays)}));
    // fcTL and fdAT chunks share one run of sequence numbers, and IDAT has none. Two parts with
    // the default image as frame 0 give fcTL 0, IDAT, fcTL 1, fdAT 2.
    std::uint32_t seq = 0;
    auto fctl = [&](const ApngPart& p) {
        std::vector<std::uint8_t> d = be32s({seq++, static_cast<std::uint32_t>(p.pixels.width()),
                                             static_cast<std::uint32_t>(p.pixels.height()), static_cast<std::uint32_t>(p.x),
                                             static_cast<std::uint32_t>(p.y)});
        // Delay in thousandths of a second, then the dispose and blend operations.
        for (int v : {p.delay_ms >> 8, p.delay_ms & 0xFF, 0x03, 0xE8, p.dispose, p.blend}) d.push_back(static_cast<std::uint8_t>(v));
        chunk(out, "fcTL", d);
    };
    std::size_t first = 0;
    if (default_in_animation) {
        fctl(parts[0]);
        chunk(out, "IDAT", idat_of(parts[0].pixels));
        first = 1;
    } else {
        // No fcTL comes before this IDAT, which is what keeps the default image out of the
        // animation.
        chunk(out, "IDAT", idat_of(plume::Image(plume::Mode::RGBA, w, h)));
    }
    for (std::size_t i = first; i < parts.size(); ++i) {
        fctl(parts[i]);
        // An fdAT chunk is a sequence number followed by the same kind of data as an IDAT.
        std::vector<std::uint8_t> d = be32s({seq++});
        for (std::uint8_t v : idat_of(parts[i].pixels)) d.push_back(v);
        chunk(out, "fdAT", d);
    }
    chunk(out, "IEND", {});
    return out;
}

// Copies the colour as four bytes, so it needs Rgba to be laid out like an "RGBA" pixel; at()
// reads it back under the same condition.
plume::Image solid(int w, int h, plume::Rgba c) {
    plume::Image img(plume::Mode::RGBA, w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) std::memcpy(img.mutable_row(y) + 4 * x, &c, 4);
    }
    return img;
}

plume::Rgba at(const plume::Image& img, int x, int y) {
    plume::Rgba c;
    std::memcpy(&c, img.row(y) + 4 * x, 4);
    return c;
}

}  // namespace

TEST(PngRead, AnimatedFramesAreComposedAsViewersShowThem) {
    using plume::Rgba;
    const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255}, half_blue{0, 0, 255, 128}, green{0, 255, 0, 255}, clear{0, 0, 0, 0};
    // 0: red everywhere. 1: blue 2x2 at (1,1), half transparent, blended over, then cleared.
    // 2: green 1x1 at (0,0) replacing, then the area restored. 3: opaque blue 1x1 at (3,2).
    const std::vector<ApngPart> parts = {
        {0, 0, solid(4, 3, red), 0, 0, 100},
        {1, 1, solid(2, 2, half_blue), 1, 1, 200},
        {0, 0, solid(1, 1, green), 2, 0, 300},
        {3, 2, solid(1, 1, blue), 0, 1, 400},
    };
    testutil::TempDir tmp;
    testutil::write_bytes(tmp.file("anim.png"), apng(4, 3, parts, true, 2));
    plume::ImageFile file = plume::ImageFile::open(tmp.file("anim.png"));
    EXPECT_EQ(file.format(), "PNG");
    // Row n lists sample pixels of the canvas while frame n is showing, before its dispose step.
    // Half-transparent blue over red gives 255 * 127 / 255 = 127 red and 128 blue. The cleared
    // area first shows in row 2, and the restored red at (0, 0) in row 3.
    const std::vector<std::vector<std::pair<std::pair<int, int>, Rgba>>> expected = {
        {{{0, 0}, red}, {{1, 1}, red}, {{3, 2}, red}},
        {{{0, 0}, red}, {{1, 1}, Rgba{127, 0, 128, 255}}, {{2, 2}, Rgba{127, 0, 128, 255}}, {{3, 2}, red}},
        {{{0, 0}, green}, {{1, 1}, clear}, {{2, 2}, clear}, {{3, 2}, red}},
        {{{0, 0}, red}, {{1, 1}, clear}, {{3, 2}, blue}, {{3, 0}, red}},
    };
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(file.seek(n));
        EXPECT_EQ(file.mode(), plume::Mode::RGBA);
        const plume::Image& img = file.image();
        // Frames come out at canvas size, although the stored parts are as small as 1x1.
        ASSERT_EQ(img.width(), 4);
        ASSERT_EQ(img.height(), 3);
        for (const auto& [xy, colour] : expected[static_cast<std::size_t>(n)]) {
            const Rgba got = at(img, xy.first, xy.second);
            // Red and blue may differ by 1, as blending can round either way; green and alpha must
            // be exact.
            EXPECT_TRUE(std::abs(got.r - colour.r) <= 1 && got.g == colour.g && std::abs(got.b - colour.b) <= 1 &&
                        got.a == colour.a)
                << xy.first << "," << xy.second << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b) << " "
                << int(got.a);
        }
        // The parts were given delays of 100, 200, 300 and 400 ms, so a duration taken from a
        // neighbouring frame would show.
        EXPECT_EQ(std::get<std::int64_t>(img.info().at("duration")), (n + 1) * 100);
        EXPECT_EQ(std::get<std::int64_t>(img.info().at("loop")), 2);
    }
    EXPECT_FALSE(file.seek(4));

    // A default image outside the animation is not a frame; info lists the frames.
    testutil::write_bytes(tmp.file("hidden.png"), apng(4, 3, {parts[1], parts[3]}, false));
    plume::ImageFile hidden = plume::ImageFile::open(tmp.file("hidden.png"));
    ASSERT_TRUE(hidden.seek(1));
    EXPECT_FALSE(hidden.seek(2));
    std::string out;
    testutil::run_command(std::string(QUILLMERE_CLI) + " info '" + tmp.file("anim.png") + "'", &out);
    EXPECT_NE(out.find("\"frames\": [{\"mode\": \"RGBA\", \"width\": 4, \"height\": 3}, {\"mode\": \"RGBA\", \"width\": 4, "
                       "\"height\": 3}, {\"mode\": \"RGBA\", \"width\": 4, \"height\": 3}, {\"mode\": \"RGBA\", \"width\": 4, "
                       "\"height\": 3}]"),
              std::string::npos)
        << out;

    // A frame reaching outside the canvas is damage, not a crash.
    testutil::write_bytes(tmp.file("bad.png"), apng(4, 3, {parts[0], {3, 2, solid(2, 2, blue), 0, 0, 100}}, true));
    EXPECT_THROW(plume::ImageFile::open(tmp.file("bad.png")), plume::Error);
}
