// SPDX-License-Identifier: MIT
// BMP codec and the DIB reader and writer it shares with ICO.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "raster/codecs/dib.h"
#include "plume/error.h"
#include "plume/file.h"
#include "plume/image.h"
#include "test_util.h"

using namespace plume;
using testutil::read_bytes;
using testutil::write_bytes;
namespace fs = std::filesystem;

namespace {

fs::path suite_dir() { return testutil::corpus_dir() / "bmpsuite"; }

// A macro, not a function, so that REQUIRE_CORPUS_PATH expands in the test body itself and a
// return inside it would leave the test, not just a helper. Tests call it before they touch a
// suite file.
#define REQUIRE_SUITE() REQUIRE_CORPUS_PATH(suite_dir())

// Any image as packed RGBA bytes (the modes a BMP decodes to).
std::vector<std::uint8_t> to_rgba(const Image& img) {
    std::vector<std::uint8_t> out;
    // The cast comes first so that the whole product is computed as std::size_t; width times
    // height times 4 in int could overflow for a large picture.
    out.reserve(static_cast<std::size_t>(img.width()) * img.height() * 4);
    for (int y = 0; y < img.height(); ++y) {
        const std::uint8_t* s = img.row(y);
        for (int x = 0; x < img.width(); ++x) {
            switch (img.mode()) {
                case Mode::P: {
                    // at() throws on an index beyond the palette, so a decoder that lets such an
                    // index through fails the test instead of reading past the colours.
                    const Rgba c = img.palette()->colors.at(s[x]);
                    out.insert(out.end(), {c.r, c.g, c.b, c.a});
                    break;
                }
                case Mode::L:
                // Both modes are read as one byte per pixel, and that byte is used directly as the
                // grey level; a One row is therefore not packed eight pixels to a byte in memory.
                case Mode::One: out.insert(out.end(), {s[x], s[x], s[x], 255}); break;
                case Mode::RGB: out.insert(out.end(), {s[3 * x], s[3 * x + 1], s[3 * x + 2], 255}); break;
                case Mode::RGBA: out.insert(out.end(), s + 4 * x, s + 4 * x + 4); break;
                // The partial result is returned after the failure is recorded. Its size no longer
                // matches a full picture, so a later comparison with one fails as well.
                default: ADD_FAILURE() << "unexpected mode " << mode_name(img.mode()); return out;
            }
        }
    }
    return out;
}

// A file's pixels as RGBA, read by ImageMagick.
std::vector<std::uint8_t> magick_rgba(const fs::path& file) {
    std::string raw;
    // The rgba:- target writes bare pixels to standard output with no header, and -depth 8 makes
    // each sample one byte, so a good result is width * height * 4 bytes, the layout of to_rgba.
    const int status = testutil::run_command("convert '" + file.string() + "' -depth 8 rgba:- 2>/dev/null", &raw);
    // A fatal assertion cannot be used in a function that returns a value. After a failed
    // conversion the caller gets whatever bytes arrived, and the size checks on its side reject
    // them.
    EXPECT_EQ(status, 0) << "ImageMagick could not read " << file;
    return {raw.begin(), raw.end()};
}

// Largest per-channel difference; colour is ignored where both pixels are fully transparent.
int max_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // 256 is one more than two bytes can differ, so a size mismatch exceeds whatever tolerance a
    // caller allows. The early return also keeps the loop from indexing past the end of b.
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) {
        const bool clear = a[i + 3] == 0 && b[i + 3] == 0;
        // Starting at channel 3 leaves only alpha to compare. {10, 20, 30, 0} against {0, 0, 0, 0}
        // gives 0, while {10, 20, 30, 0} against {0, 0, 0, 1} compares all four channels and gives
        // 30.
        for (int c = clear ? 3 : 0; c < 4; ++c) worst = std::max(worst, std::abs(a[i + c] - b[i + c]));
    }
    return worst;
}


// Decodes BMP bytes the way a file open does; throws Error.
Image decode_bmp(const std::vector<std::uint8_t>& bytes) { return decode_from_memory(bytes, "BMP"); }

}  // namespace

// ---------------------------------------------------------------- the public suite

struct SuiteCase {
    const char* file;       // under bmpsuite/
    // A bare name gets ".png" appended by the test; a name that already ends in ".jpg" is used as
    // it is.
    const char* reference;  // under bmpsuite/reference/
    // Expected twice: from the opened file before its pixels are asked for, and from the decoded
    // image.
    Mode mode;
    // The text the decoder has to store under key::compression. The entry must exist for
    // uncompressed files too, as "raw", because the test reads it with at().
    const char* compression;
    // Largest channel difference accepted. Rows with channels of other than 8 bits allow 1 or 2,
    // since scaling to 8 bits can round either way; the embedded JPEG allows 4, since two JPEG
    // decoders need not agree exactly.
    int tolerance;
};

// Many rows share one reference: pal8.bmp, its top-down form and its RLE form must all give the
// pixels of pal8.png, so header variants, row order and compression cannot change the picture.
// ImageMagick reads the reference, which keeps an error in this library's own decoders from
// cancelling itself out.
TEST(BmpSuite, FilesMatchTheirReferences) {
    REQUIRE_SUITE();
    const SuiteCase cases[] = {
        {"g/pal1.bmp", "pal1", Mode::P, "raw", 0},
        {"g/pal1wb.bmp", "pal1", Mode::P, "raw", 0},
        {"g/pal1bg.bmp", "pal1bg", Mode::P, "raw", 0},
        {"g/pal4.bmp", "pal4", Mode::P, "raw", 0},
        {"g/pal4gs.bmp", "pal4gs", Mode::P, "raw", 0},
        {"g/pal4rle.bmp", "pal4", Mode::P, "rle4", 0},
        {"g/pal8.bmp", "pal8", Mode::P, "raw", 0},
        {"g/pal8-0.bmp", "pal8", Mode::P, "raw", 0},
        {"g/pal8gs.bmp", "pal8gs", Mode::P, "raw", 0},
        {"g/pal8rle.bmp", "pal8", Mode::P, "rle8", 0},
        {"g/pal8w124.bmp", "pal8w124", Mode::P, "raw", 0},
        {"g/pal8w125.bmp", "pal8w125", Mode::P, "raw", 0},
        {"g/pal8w126.bmp", "pal8w126", Mode::P, "raw", 0},
        {"g/pal8topdown.bmp", "pal8", Mode::P, "raw", 0},
        {"g/pal8os2.bmp", "pal8", Mode::P, "raw", 0},
        {"g/pal8v4.bmp", "pal8", Mode::P, "raw", 0},
        {"g/pal8v5.bmp", "pal8", Mode::P, "raw", 0},
        {"g/rgb16.bmp", "rgb16", Mode::RGB, "raw", 1},
        {"g/rgb16bfdef.bmp", "rgb16", Mode::RGB, "bitfields", 1},
        {"g/rgb16-565.bmp", "rgb16-565", Mode::RGB, "bitfields", 1},
        {"g/rgb16-565pal.bmp", "rgb16-565", Mode::RGB, "bitfields", 1},
        {"g/rgb24.bmp", "rgb24", Mode::RGB, "raw", 0},
        {"g/rgb24pal.bmp", "rgb24", Mode::RGB, "raw", 0},
        {"g/rgb32.bmp", "rgb24", Mode::RGB, "raw", 0},
        {"g/rgb32bf.bmp", "rgb24", Mode::RGB, "bitfields", 0},
        {"g/rgb32bfdef.bmp", "rgb24", Mode::RGB, "bitfields", 0},
        // Questionable files we read as their author intends.
        {"q/pal1p1.bmp", "pal1p1", Mode::P, "raw", 0},
        {"q/pal2.bmp", "pal2", Mode::P, "raw", 0},
        {"q/pal2color.bmp", "pal2color", Mode::P, "raw", 0},
        {"q/pal4rletrns.bmp", "pal4rletrns-0", Mode::P, "rle4", 0},  // skipped pixels: index 0
        {"q/pal4rlecut.bmp", "pal4rlecut-0", Mode::P, "rle4", 0},
        {"q/pal8rletrns.bmp", "pal8rletrns-0", Mode::P, "rle8", 0},
        {"q/pal8rlecut.bmp", "pal8rlecut-0", Mode::P, "rle8", 0},
        {"q/pal8offs.bmp", "pal8", Mode::P, "raw", 0},
        {"q/pal8oversizepal.bmp", "pal8", Mode::P, "raw", 0},
        {"q/pal8os2-sz.bmp", "pal8", Mode::P, "raw", 0},
        {"q/pal8os2-hs.bmp", "pal8", Mode::P, "raw", 0},
        {"q/pal8os2sp.bmp", "pal8", Mode::P, "raw", 0},
        {"q/pal8os2v2.bmp", "pal8", Mode::P, "raw", 0},
        {"q/pal8os2v2-16.bmp", "pal8", Mode::P, "raw", 0},
        {"q/pal8os2v2-sz.bmp", "pal8", Mode::P, "raw", 0},
        {"q/pal8os2v2-40sz.bmp", "pal8", Mode::P, "raw", 0},
        {"q/rgb24rle24.bmp", "pal8", Mode::RGB, "rle24", 0},
        {"q/rgb16faketrns.bmp", "rgb16", Mode::RGB, "raw", 1},  // unused bit set: no alpha
        {"q/rgb16-231.bmp", "rgb16-231", Mode::RGB, "bitfields", 1},
        {"q/rgb16-3103.bmp", "rgb16-3103", Mode::RGB, "bitfields", 1},
        {"q/rgba16-4444.bmp", "rgba16-4444", Mode::RGBA, "bitfields", 1},
        {"q/rgba16-5551.bmp", "rgba16-5551", Mode::RGBA, "bitfields", 1},
        {"q/rgba16-1924.bmp", "rgba16-1924", Mode::RGBA, "bitfields", 1},
        {"q/rgb24largepal.bmp", "rgb24", Mode::RGB, "raw", 0},
        {"q/rgb24prof.bmp", "rgb24", Mode::RGB, "raw", 0},
        {"q/rgb24lprof.bmp", "rgb24", Mode::RGB, "raw", 0},
        {"q/rgb32h52.bmp", "rgb24", Mode::RGB, "bitfields", 0},
        {"q/rgb32-xbgr.bmp", "rgb24", Mode::RGB, "bitfields", 0},
        {"q/rgb32fakealpha.bmp", "rgb24", Mode::RGB, "raw", 0},  // spare byte set: no alpha
        {"q/rgb32-111110.bmp", "rgb24", Mode::RGB, "bitfields", 1},
        {"q/rgb32-7187.bmp", "rgb32-7187", Mode::RGB, "bitfields", 1},
        {"q/rgba32-1.bmp", "rgba32", Mode::RGBA, "bitfields", 0},
        {"q/rgba32-2.bmp", "rgba32", Mode::RGBA, "bitfields", 0},
        {"q/rgba32-1010102.bmp", "rgba32-1010102", Mode::RGBA, "bitfields", 1},
        {"q/rgba32-81284.bmp", "rgba32-81284", Mode::RGBA, "bitfields", 1},
        {"q/rgba32-61754.bmp", "rgba32-61754", Mode::RGBA, "bitfields", 1},
        {"q/rgba32abf.bmp", "rgba32", Mode::RGBA, "bitfields", 0},
        {"q/rgba32h56.bmp", "rgba32", Mode::RGBA, "bitfields", 0},
        {"q/rgba64.bmp", "rgba32", Mode::RGBA, "raw", 2},
        {"q/rgb24png.bmp", "rgb24", Mode::RGB, "png", 0},    // handed to the PNG codec
        {"q/rgb24jpeg.bmp", "rgb24.jpg", Mode::RGB, "jpeg", 4},  // and to the JPEG codec
        {"b/rgb16-880.bmp", "rgb16-880", Mode::RGB, "bitfields", 1},
    };
    for (const SuiteCase& c : cases) {
        SCOPED_TRACE(c.file);
        std::string ref_name = c.reference;
        if (!ref_name.ends_with(".jpg")) ref_name += ".png";
        const fs::path ref = suite_dir() / "reference" / ref_name;
        ImageFile file = ImageFile::open((suite_dir() / c.file).string());
        EXPECT_EQ(file.format(), "BMP");
        // Asked before image(), so this is the mode the open reports; the check after image() then
        // holds the decoded picture to the same answer.
        EXPECT_EQ(file.mode(), c.mode) << mode_name(file.mode());
        const Image& img = file.image();
        EXPECT_EQ(img.mode(), file.mode());
        EXPECT_EQ(std::get<std::string>(img.info().at(key::compression)), c.compression);
        const std::vector<std::uint8_t> expected = magick_rgba(ref);
        // A fatal check ends the whole test, so rows after a picture of the wrong size are not
        // tried in that run.
        ASSERT_EQ(static_cast<std::size_t>(img.width()) * img.height() * 4, expected.size());
        EXPECT_LE(max_difference(to_rgba(img), expected), c.tolerance);
    }
}

// Files from another project's test set read the same as ImageMagick reads them.
TEST(BmpOtherFiles, MatchImageMagick) {
    const fs::path folder = testutil::corpus_dir() / "libjpeg-turbo-testimages";
    REQUIRE_CORPUS_PATH(folder);
    // Counts the comparisons made, because a folder without a .bmp file would otherwise pass with
    // nothing tested.
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".bmp") continue;
        SCOPED_TRACE(entry.path().string());
        const Image img = load(entry.path().string());
        EXPECT_EQ(max_difference(to_rgba(img), magick_rgba(entry.path())), 0);
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

TEST(BmpSuite, ResolutionAndProfileBecomeMetadata) {
    REQUIRE_SUITE();
    const Image pal8 = load((suite_dir() / "g/pal8.bmp").string());  // 2835 px/m
    ASSERT_TRUE(get_dpi(pal8.info()));
    // An inch is 0.0254 m, so 2835 pixels per metre become 72.009 dpi. The fraction has to
    // survive: a reader that rounds to 72 fails here.
    EXPECT_DOUBLE_EQ(get_dpi(pal8.info())->first, 2835 * 0.0254);
    EXPECT_FALSE(get_dpi(load((suite_dir() / "g/pal8-0.bmp").string()).info()));  // 0 px/m: none

    const Image squashed = load((suite_dir() / "g/pal8nonsquare.bmp").string());  // 2835 x 1417 px/m
    // The horizontal value comes first: 72.009 and 35.9918 dpi. The comparison is exact, so the
    // reader must arrive at the same doubles as these products.
    EXPECT_EQ(*get_dpi(squashed.info()), (RealPair{2835 * 0.0254, 1417 * 0.0254}));

    const Image prof = load((suite_dir() / "q/rgb24prof.bmp").string());
    ASSERT_TRUE(prof.info().count(key::icc_profile));
    const Bytes& icc = std::get<Bytes>(prof.info().at(key::icc_profile));
    // The signature occupies bytes 36 to 39, so the size has to be settled, fatally, before
    // iterators that far into the profile are formed.
    ASSERT_GT(icc.size(), 40u);
    EXPECT_EQ(std::string(icc.begin() + 36, icc.begin() + 40), "acsp");  // ICC signature
}

// Every questionable or bad file gives an image or an Error, and never crashes or hangs.
TEST(BmpSuite, QuestionableAndBadFilesDecodeOrFailCleanly) {
    REQUIRE_SUITE();
    int decoded = 0, refused = 0;
    for (const char* folder : {"q", "b"}) {
        for (const auto& entry : fs::directory_iterator(suite_dir() / folder)) {
            SCOPED_TRACE(entry.path().string());
            try {
                ImageFile file = ImageFile::open(entry.path().string());
                const Image& img = file.image();
                // The size known from the open has to match the decoded picture, since a caller
                // may lay out its work from the first before asking for the second.
                EXPECT_EQ(img.width(), file.width());
                EXPECT_EQ(img.height(), file.height());
                ++decoded;
            } catch (const Error& e) {
                EXPECT_GT(std::strlen(e.what()), 0u);
                ++refused;
            }
        }
    }
    // Both counters must move: a decoder that refused everything, or one that accepted everything,
    // would satisfy the loop on its own.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}

TEST(BmpSuite, DamagedFilesFailWithClearMessages) {
    REQUIRE_SUITE();
    struct Expect {
        const char* file;
        const char* words;  // part of the message
    } cases[] = {
        {"b/reallybig.bmp", "exceeds the limit"},  // refused on open, before any allocation
        {"b/badwidth.bmp", "BMP header is damaged"},
        {"b/badheadersize.bmp", "BMP header is damaged"},
        {"b/badbitcount.bmp", "BMP header is damaged"},
        {"b/shortfile.bmp", "BMP data ends early"},
        {"q/pal1huffmsb.bmp", "not supported"},
    };
    for (const Expect& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            // load opens and decodes, so the error may come from either stage; a short file, for
            // instance, may have a good header and fail only when its pixels are read.
            load((suite_dir() / c.file).string());
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
        }
    }
    // The loop cannot tell a refusal on open from one during decoding. These two files must be
    // refused by the open alone, before anyone asks for pixels.
    EXPECT_THROW(ImageFile::open((suite_dir() / "b/reallybig.bmp").string()), Error);
    EXPECT_THROW(ImageFile::open((suite_dir() / "b/badwidth.bmp").string()), Error);
}

// Cut and corrupted copies of real files: an image or an Error, never a crash (this is
// what the sanitizer build is for).
TEST(BmpSuite, TruncatedAndCorruptedCopiesNeverCrash) {
    REQUIRE_SUITE();
    for (const char* name : {"g/pal4rle.bmp", "g/pal8rle.bmp", "g/pal1.bmp", "g/rgb16-565.bmp", "q/rgba32-1.bmp",
                             "q/rgb24rle24.bmp", "g/pal8os2.bmp", "q/rgba64.bmp"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> original = read_bytes(suite_dir() / name);
        ASSERT_FALSE(original.empty());
        // An Error is an accepted outcome and is swallowed. An exception of another type leaves
        // the lambda and fails the test, and so does an empty image returned as if it were a
        // success.
        auto attempt = [](const std::vector<std::uint8_t>& bytes) {
            try {
                const Image img = decode_bmp(bytes);
                EXPECT_FALSE(img.empty());
            } catch (const Error&) {
            }
        };
        // Cuts at each length from 0 to 199 bytes, where the headers and their fields lie, then at
        // 200, 297, 394 and so on, to keep the number of decodes down for larger files.
        for (std::size_t n = 0; n < original.size(); n += n < 200 ? 1 : 97) {
            attempt(std::vector<std::uint8_t>(original.begin(), original.begin() + n));
        }
        // Every header byte set to values that matter: 0, 0xff and 0x80.
        for (std::size_t i = 0; i < std::min<std::size_t>(original.size(), 160); ++i) {
            // Each copy starts from the original again, so a single byte is wrong at a time and
            // the remaining fields still lead the decoder past its first checks.
            for (std::uint8_t v : {0x00, 0xff, 0x80}) {
                std::vector<std::uint8_t> bytes = original;
                bytes[i] = v;
                attempt(bytes);
            }
        }
        // RLE streams with scrambled bytes.
        std::uint32_t seed = 12345;
        for (int round = 0; round < 200; ++round) {
            std::vector<std::uint8_t> bytes = original;
            for (int k = 0; k < 8; ++k) {
                // A fixed seed and unsigned arithmetic, which wraps by definition, give the same
                // damage on each run, so a failing round can be reproduced.
                seed = seed * 1103515245 + 12345;
                // The position stays between 54 and the last byte, which spares the 14-byte file
                // header and a 40-byte info header. The low bits of such a generator repeat
                // quickly, hence the shift. The file must be longer than 54 bytes or the modulus
                // would be zero.
                const std::size_t at = 54 + (seed >> 8) % (bytes.size() - 54);
                bytes[at] = static_cast<std::uint8_t>(seed >> 24);
            }
            attempt(bytes);
        }
    }
}

// ---------------------------------------------------------------- writing

TEST(BmpWrite, EveryModeRoundTripsWithItsResolution) {
    testutil::TempDir dir;
    struct Case {
        Mode mode;
        // The mode the saved file opens in, which can differ from the mode saved: a One image
        // comes back with a two-colour palette as P.
        Mode read_back;
        bool transparent = false;  // one pixel (or palette entry) fully transparent
    } cases[] = {
        {Mode::One, Mode::P}, {Mode::L, Mode::L}, {Mode::P, Mode::P}, {Mode::RGB, Mode::RGB},
        {Mode::RGBA, Mode::RGBA, true},
        // BMP palettes hold no alpha: the transparency survives as 32 bits with alpha.
        {Mode::P, Mode::RGBA, true},
    };
    // Half a pixel per metre, in dpi: 0.0127. 150 dpi is 5905.51 pixels per metre; rounded to 5906
    // it reads back as 150.0124 and passes, cut to 5905 it reads back as 149.987 and fails.
    const double ppm_step = 0.0254 / 2;  // pixels per metre are whole numbers
    SaveOptions options;
    options.dpi = RealPair{300, 150};
    for (const Case& c : cases) {
        // RGB rows of 3, 6 and 9 bytes need 1, 2 and 3 bytes of padding. At one bit per pixel,
        // width 33 spills a single pixel into a fifth byte, which is then padded to 8.
        for (int width : {1, 2, 3, 5, 33}) {  // every row padding
            SCOPED_TRACE(std::string(mode_name(c.mode)) + " width " + std::to_string(width));
            Image img = testutil::pattern_image(c.mode, width, 7, static_cast<unsigned>(width));
            if (c.transparent && c.mode == Mode::RGBA) img.mutable_row(0)[3] = 0;
            if (c.transparent && c.mode == Mode::P) {
                Palette pal = *img.palette();
                // The entry changed is the one pixel (0, 0) uses, so the transparency shows in the
                // picture and not just in an unused palette entry.
                pal.colors.at(img.row(0)[0]).a = 0;
                img.set_palette(pal);
            }
            const std::string path = dir.file("out.bmp");
            save(img, path, options);

            ImageFile file = ImageFile::open(path);
            EXPECT_EQ(file.format(), "BMP");
            EXPECT_EQ(file.mode(), c.read_back);
            const Image& back = file.image();
            ASSERT_EQ(back.width(), width);
            ASSERT_EQ(back.height(), 7);
            // Comparing as RGBA lets images of different modes be compared. It is stricter than
            // max_difference: the colour under a fully transparent pixel has to survive too.
            EXPECT_EQ(to_rgba(back), to_rgba(img));
            // Palettes are compared only when both sides have the source's palette: a One source
            // has none of its own, and a palette with transparency comes back as RGBA.
            if (c.read_back == Mode::P && c.mode == Mode::P) {
                EXPECT_EQ(*back.palette(), *img.palette());
            }
            const RealPair dpi = *get_dpi(back.info());
            EXPECT_NEAR(dpi.first, 300, ppm_step);
            EXPECT_NEAR(dpi.second, 150, ppm_step);

            // ImageMagick reads the same size, alpha, resolution and pixels.
            std::string out;
            ASSERT_EQ(testutil::run_command("identify -format '%m %w %h %A %U %x' '" + path + "'", &out), 0);
            const bool rgba = c.read_back == Mode::RGBA;  // version 5 header: "BMP", else "BMP3"
            const std::string head = std::string(rgba ? "BMP " : "BMP3 ") + std::to_string(width) + " 7 " +
                                     (rgba ? "True" : "False") + " PixelsPerCentimeter ";
            // Fatal, because the resolution is parsed from the text after this prefix; with
            // shorter or different output, substr or stod would throw or read the wrong field.
            ASSERT_EQ(out.substr(0, head.size()), head) << out;
            EXPECT_NEAR(std::stod(out.substr(head.size())), 300 / 2.54, ppm_step);
            EXPECT_EQ(max_difference(magick_rgba(path), to_rgba(img)), 0);
        }
    }
}

TEST(BmpWrite, FileLayoutIsBottomUpAndPadded) {
    Image img(Mode::RGB, 3, 2);
    img.mutable_row(0)[0] = 10;  // top-left red
    img.mutable_row(1)[2] = 20;  // bottom-left blue
    const std::vector<std::uint8_t> bytes = encode_to_memory(img, "BMP");
    const std::size_t stride = 12;  // 9 bytes of pixels padded to 12
    ASSERT_EQ(bytes.size(), 14u + 40u + 2 * stride);
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    // The size field is little-endian over four bytes. The file has 14 + 40 + 24 = 78 bytes, so
    // its low byte alone holds the value.
    EXPECT_EQ(bytes[2], bytes.size());
    EXPECT_EQ(bytes[10], 54);
    EXPECT_EQ(bytes[54], 20);           // first stored row is the bottom one, blue first
    EXPECT_EQ(bytes[54 + stride + 2], 10);  // then the top row, red last
    // Bytes 38 to 45 are the two four-byte resolution fields. An image without dpi writes zeros
    // there, and the reader must take them as no resolution, not as a resolution of 0.
    const std::vector<std::uint8_t> no_dpi(bytes.begin() + 38, bytes.begin() + 46);
    EXPECT_EQ(no_dpi, std::vector<std::uint8_t>(8, 0));
    EXPECT_FALSE(get_dpi(decode_bmp(bytes).info()));
}

TEST(BmpWrite, RefusesModesItCannotStore) {
    testutil::TempDir dir;
    for (Mode mode : {Mode::CMYK, Mode::LA, Mode::I, Mode::F, Mode::YCbCr}) {
        SCOPED_TRACE(mode_name(mode));
        try {
            save(Image(mode, 4, 4), dir.file("x.bmp"));
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("BMP cannot store"), std::string::npos) << e.what();
        }
        // A refused save must not leave an empty or partial file under the target name.
        EXPECT_FALSE(fs::exists(dir.file("x.bmp")));
    }
}

// ---------------------------------------------------------------- icon bitmaps

namespace {

// A 32x32 icon bitmap built by hand: BITMAPINFOHEADER with the doubled height, palette,
// colour rows bottom-up, then the AND mask. Pixel (x, y) has colour index/value depending
// on x; the AND mask makes the left half of the top row and the whole bottom row clear.
std::vector<std::uint8_t> icon_bitmap(int bits, bool with_alpha) {
    const int size = 32;
    std::vector<std::uint8_t> b;
    auto u16 = [&](int v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
    // 16 colours for 4 bits, 256 for 8 bits, and none for 32 bits, where the pixels carry their
    // own colour.
    const int colors = bits <= 8 ? 1 << bits : 0;
    // Nine 4-byte and two 2-byte fields make the 40 bytes of the header. The height is 64 because
    // it counts 32 colour rows and 32 mask rows.
    u32(40), u32(size), u32(2 * size), u16(1), u16(bits), u32(0), u32(0), u32(0), u32(0), u32(colors), u32(0);
    // Palette entries are stored blue, green, red, spare. Entry 10 is therefore blue 10, green 20,
    // red 30; values above 255 wrap to a byte.
    for (int i = 0; i < colors; ++i) b.insert(b.end(), {std::uint8_t(i), std::uint8_t(2 * i), std::uint8_t(3 * i), 0});
    for (int row = 0; row < size; ++row) {  // stored bottom-up
        const int y = size - 1 - row;
        const std::size_t start = b.size();
        for (int x = 0; x < size; ++x) {
            if (bits == 4) {
                // One byte holds two pixels with the left one in the high half, so only even x
                // writes: x = 0 gives 0x01 and x = 14 gives 0xEF.
                if (x % 2 == 0) b.push_back(static_cast<std::uint8_t>((x % 16) << 4 | ((x + 1) % 16)));
            } else if (bits == 8) {
                b.push_back(static_cast<std::uint8_t>(x + y));
            } else {  // 32: blue, green, red, alpha
                b.insert(b.end(), {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y),
                                   std::uint8_t(with_alpha ? 8 * x : 0)});
            }
        }
        while ((b.size() - start) % 4) b.push_back(0);
    }
    for (int row = 0; row < size; ++row) {
        const int y = size - 1 - row;
        // A set bit means transparent. Each of these values is written twice and covers 16 pixels,
        // so the top row is stored as ff ff 00 00, and a 32-pixel row fills its four bytes without
        // padding.
        const std::uint8_t bits_left = y == 0 || y == size - 1 ? 0xff : 0x00;
        const std::uint8_t bits_right = y == size - 1 ? 0xff : 0x00;
        b.insert(b.end(), {bits_left, bits_left, bits_right, bits_right});
    }
    return b;
}

// States the mask written by icon_bitmap once more, with y counted from the top. The two must
// change together, or the tests compare against the wrong pixels.
bool and_mask_clear(int x, int y) { return y == 31 || (y == 0 && x < 16); }

}  // namespace

TEST(DibIcon, AndMaskBecomesAlpha) {
    for (int bits : {4, 8}) {
        SCOPED_TRACE(bits);
        const std::vector<std::uint8_t> bytes = icon_bitmap(bits, false);
        const Dib dib(bytes, DibOptions{.icon = true, .format = "ICO"});
        EXPECT_EQ(dib.info().width, 32);
        EXPECT_EQ(dib.info().height, 32);
        // Palette icons are announced as RGBA before decoding, because the mask can make pixels
        // transparent that a palette index alone could not.
        EXPECT_EQ(dib.info().mode, Mode::RGBA);
        const Image img = dib.decode();
        ASSERT_EQ(img.mode(), Mode::RGBA);
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const std::uint8_t* p = img.row(y) + 4 * x;
                const int index = bits == 4 ? x % 16 : (x + y) & 0xff;
                ASSERT_EQ(p[3], and_mask_clear(x, y) ? 0 : 255) << x << "," << y;
                // Red is three times the index and blue the index itself, so a reader that keeps
                // the stored blue-first order fails here.
                ASSERT_EQ(p[0], (3 * index) & 0xff);
                ASSERT_EQ(p[2], index);
            }
        }
    }
}

TEST(DibIcon, ThirtyTwoBitsUseTheirOwnAlphaUnlessItIsAllZero) {
    for (bool with_alpha : {true, false}) {
        SCOPED_TRACE(with_alpha);
        const std::vector<std::uint8_t> bytes = icon_bitmap(32, with_alpha);
        const Image img = Dib(bytes, DibOptions{.icon = true}).decode();
        ASSERT_EQ(img.mode(), Mode::RGBA);
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const std::uint8_t* p = img.row(y) + 4 * x;
                // With alpha of its own the mask is ignored: pixel (5, 0) keeps alpha 40 although
                // the mask marks it. With alpha zero throughout, the mask decides: (5, 0) becomes
                // 0 and (5, 1) becomes 255.
                const int alpha = with_alpha ? 8 * x : and_mask_clear(x, y) ? 0 : 255;
                ASSERT_EQ(p[3], alpha) << x << "," << y;
                ASSERT_EQ(p[0], x + y);
                ASSERT_EQ(p[1], y);
            }
        }
    }
}

TEST(DibIcon, MissingMaskAndCompressionAreRefused) {
    std::vector<std::uint8_t> bytes = icon_bitmap(8, false);
    bytes.resize(bytes.size() - 64);  // half the AND mask
    // Constructed outside the try block: the header is still good, so the missing mask rows must
    // be reported by decode(), not by the constructor.
    const Dib dib(bytes, DibOptions{.icon = true, .format = "ICO"});
    try {
        dib.decode();
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // The first word comes from the format option, so the same reader can name the kind of
        // file the user opened.
        EXPECT_STREQ(e.what(), "ICO data ends early");
    }
    // 32-bit alpha does not need the mask.
    std::vector<std::uint8_t> argb = icon_bitmap(32, true);
    // 32 mask rows of four bytes are 128 bytes, so this removes the whole mask.
    argb.resize(argb.size() - 128);
    EXPECT_NO_THROW(Dib(argb, DibOptions{.icon = true}).decode());

    std::vector<std::uint8_t> rle = icon_bitmap(8, false);
    // Byte 16 is the low byte of the compression field, after 4 + 4 + 4 + 2 + 2 bytes. Here the
    // constructor itself has to refuse, without a call to decode().
    rle[16] = 1;  // RLE8
    EXPECT_THROW(Dib(rle, DibOptions{.icon = true}), Error);
}

TEST(DibIcon, WriterOutputReadsBack) {
    Image img = testutil::pattern_image(Mode::RGBA, 24, 24);
    img.mutable_row(3)[4 * 5 + 3] = 0;
    MemoryOutput out;
    const DibWriter writer(img, DibWriteOptions{.icon = true, .format = "ICO"});
    writer.write(out);
    ASSERT_EQ(out.bytes.size(), writer.total_bytes());
    // The height field starts at byte 8, and 2 * 24 fits in its low byte.
    EXPECT_EQ(out.bytes[8], 48);  // doubled height
    const Image back = Dib(out.bytes, DibOptions{.icon = true}).decode();
    EXPECT_TRUE(back.same_pixels(img));
    // The AND mask marks exactly the transparent pixel (row 3 is stored 20th, x = 5).
    const std::size_t mask_at = writer.header_bytes() + 24 * 24 * 4;
    // Rows are stored from the bottom, so row 3 of 24 is at offset 23 - 3 = 20. Its 24 bits take
    // three bytes, padded to four. Bits run from the high end, so x = 5 is 0x80 >> 5 = 0x04 in the
    // first byte.
    EXPECT_EQ(out.bytes[mask_at + 20 * 4], 0x04);
    EXPECT_THROW(DibWriter(Image(Mode::CMYK, 2, 2), DibWriteOptions{.icon = true, .format = "ICO"}), Error);
}

TEST(BmpRead, SixteenBitAlphaMaskOfThe56ByteHeaderIsHonoured) {
    // 2x2 pixels, 16 bits, the masks inside a 56-byte header, with and without BI_BITFIELDS.
    struct Case {
        const char* what;
        std::uint32_t compression;
        // In the order red, green, blue, alpha, as they are written into the header.
        std::uint32_t masks[4];
        // Traced for the first case: 0x80F0 has alpha 8 and green 15 of 15, which scale by 17 to
        // 136 and 255. It is the first pixel of the bottom row, so it appears as the third group
        // of rgba: 0, 255, 0, 136.
        std::uint16_t pixels[4];  // bottom row first
        std::vector<std::uint8_t> rgba;  // top row first
    } cases[] = {
        {"A4R4G4B4", 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x80F0, 0x0FFF, 0xFF00, 0x000F},
         {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 136, 255, 255, 255, 0}},
        {"A1R5G5B5", 0, {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x83E0, 0x7FFF, 0xFC00, 0x001F},
         {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 255, 255, 255, 255, 0}},
    };
    testutil::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bmp = {'B', 'M'};
        auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        };
        auto u16 = [&](std::uint32_t v) {
            bmp.push_back(static_cast<std::uint8_t>(v));
            bmp.push_back(static_cast<std::uint8_t>(v >> 8));
        };
        // The file size is 14 + 56 + 8 = 78 and the pixels start at byte 70. Two 16-bit pixels
        // fill a four-byte row, so the 8 bytes of pixels need no padding.
        u32(14 + 56 + 8), u32(0), u32(14 + 56);
        u32(56), u32(2), u32(2), u16(1), u16(16), u32(c.compression), u32(8), u32(2835), u32(2835), u32(0), u32(0);
        // The four masks take 16 bytes, which together with the 40 written before them make up the
        // declared header size of 56.
        for (std::uint32_t m : c.masks) u32(m);
        for (std::uint16_t p : c.pixels) u16(p);
        const std::string path = dir.file("v3.bmp");
        write_bytes(path, bmp);
        const Image img = load(path);
        EXPECT_EQ(img.mode(), Mode::RGBA);
        EXPECT_EQ(to_rgba(img), c.rgba);
    }
}
