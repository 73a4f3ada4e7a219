// SPDX-License-Identifier: MIT
// TIFF codec: real files made by others, damaged files, and round trips of every mode we write
// checked with libtiff's tools and ImageMagick.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "raster/codecs/codec.h"
#include "plume/file.h"
#include "plume/ops.h"
#include "exif_fixture.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace plume;
using testutil::read_bytes;
using testutil::write_bytes;

namespace {

// Tests the TIFF codec in both directions. Reading tests load corpus files and compare them with
// netpbm references, arithmetic patterns, other files of the same picture or the output of
// tiff2rgba. Damage tests pass cut, overwritten or hand-built bytes to the decoder and accept an
// image or a plume::Error, while another kind of exception fails the test. Writing tests save
// generated images into a TempDir, load them back and in several cases ask tiffinfo or ImageMagick
// as well, so those tools must be installed. The helpers record gtest failures against whichever
// test is running.
fs::path corpus(const std::string& relative) { return testutil::corpus_dir() / relative; }

#define REQUIRE_FOLDER(relative) REQUIRE_CORPUS_PATH(relative)


// Folders that are absent are passed over, so the list can be empty and the caller has to check.
// The extension test is case-sensitive.
std::vector<fs::path> corpus_tiffs() {
    std::vector<fs::path> files;
    for (const char* folder : {"image-rs-tiff", "libtiff-test-images", "geotiff-js-colorspaces", "qtimageformats/tiff"}) {
        if (!testutil::have_corpus(folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(corpus(folder))) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".tif" || ext == ".tiff")) files.push_back(entry.path());
        }
    }
    // Directory iteration has no fixed order; sorting makes runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

// For modes with one four-byte sample per pixel, so x counts pixels, not bytes. The copy through
// memcpy avoids reading an int through a byte pointer.
std::int32_t int_at(const Image& img, int x, int y) {
    std::int32_t v;
    std::memcpy(&v, img.row(y) + 4 * x, 4);
    return v;
}

float float_at(const Image& img, int x, int y) {
    float v;
    std::memcpy(&v, img.row(y) + 4 * x, 4);
    return v;
}

// Binary PBM/PGM/PPM: samples in file order (PBM: 1 is black).
struct Pnm {
    // maxval keeps the value 1 for a PBM, whose header has no such field.
    int width = 0, height = 0, maxval = 1, channels = 1;
    std::vector<std::uint32_t> samples;
};

// Handles the binary kinds 4, 5 and 6, told apart by the second byte of the file. Reads of samples
// go through at(), so a file that is too short throws instead of giving made-up numbers.
Pnm read_pnm(const fs::path& path) {
    const auto bytes = read_bytes(path);
    std::size_t pos = 2;
    // Skips white space and # comments, then reads digits, and leaves pos on the first byte after
    // the number. Three calls in a row therefore yield width, height and maxval, and the order of
    // the calls below must follow the header.
    const auto number = [&] {
        while (pos < bytes.size() && (std::isspace(bytes[pos]) || bytes[pos] == '#')) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            } else {
                ++pos;
            }
        }
        int v = 0;
        while (pos < bytes.size() && std::isdigit(bytes[pos])) v = v * 10 + (bytes[pos++] - '0');
        return v;
    };
    Pnm p;
    const char kind = static_cast<char>(bytes.at(1));
    p.width = number();
    p.height = number();
    p.maxval = kind == '4' ? 1 : number();
    p.channels = kind == '6' ? 3 : 1;
    ++pos;  // the single white space before the data
    if (kind == '4') {
        // PBM rows are padded to whole bytes and the leftmost pixel is the highest bit. With width
        // 10 the stride is 2, and x = 9 is found in byte 1 of its row after a shift by 6.
        const std::size_t stride = (std::size_t(p.width) + 7) / 8;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) p.samples.push_back((bytes.at(pos + y * stride + x / 8) >> (7 - x % 8)) & 1);
        }
    } else {
        const std::size_t n = std::size_t(p.width) * p.height * p.channels;
        for (std::size_t i = 0; i < n; ++i) {
            // A maxval above 255 means two bytes per sample, the high one first: 0x12 0x34 becomes
            // 4660.
            p.samples.push_back(p.maxval > 255 ? bytes.at(pos + 2 * i) << 8 | bytes.at(pos + 2 * i + 1) : bytes.at(pos + i));
        }
    }
    return p;
}

// Decodes every frame of a file held in memory; returns the number of frames. Throws Error.
int decode_all_frames(const std::vector<std::uint8_t>& bytes) {
    auto data = std::make_shared<const std::vector<std::uint8_t>>(bytes);
    std::unique_ptr<Decoder> decoder = open_tiff(data);
    int n = 0;
    // A fresh decoder already stands on frame 0, so the first round does not seek. The cap of 50
    // bounds the time spent on a damaged file whose page chain goes on and on.
    for (; n < 50 && (n == 0 || decoder->seek(n)); ++n) {
        const FrameInfo info = decoder->frame_info();
        const Image img = decoder->decode();
        // EXPECT is used because the ASSERT macros need a function that returns void. A mismatch
        // is recorded and decoding goes on.
        EXPECT_EQ(img.width(), info.width);
        EXPECT_EQ(img.height(), info.height);
        EXPECT_EQ(img.mode(), info.mode);
    }
    return n;
}

// Works byte by byte, so the result is in 8-bit steps and has that meaning for 8-bit modes. When
// the sizes differ a failure is recorded and the loop stops at the shorter image, which keeps it
// inside both buffers.
double mean_difference(const Image& a, const Image& b) {
    EXPECT_EQ(a.byte_size(), b.byte_size());
    double sum = 0;
    for (std::size_t i = 0; i < std::min(a.byte_size(), b.byte_size()); ++i) sum += std::abs(int(a.data()[i]) - int(b.data()[i]));
    return sum / double(a.byte_size());
}

// Returns the output after a failed command too, so the caller's own checks still run. Standard
// error is merged in, which lets callers search the text for messages a tool prints while exiting
// with 0.
std::string run(const std::string& command) {
    std::string out;
    const int status = testutil::run_command(command + " 2>&1", &out);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

}  // namespace

// ------------------------------------------------------------------ reading

TEST(TiffRead, PixelsMatchTheNetpbmReferences) {
    REQUIRE_FOLDER("libtiff-test-images");
    struct Case {
        const char* tiff;
        const char* reference;
        Mode mode;
    };
    for (const Case& c : {Case{"rgb-3c-8b.tiff", "rgb-3c-8b.ppm", Mode::RGB},
                          Case{"rgb-3c-16b.tiff", "rgb-3c-16b.ppm", Mode::RGB},  // reduced to 8 bits
                          Case{"minisblack-1c-8b.tiff", "minisblack-1c-8b.pgm", Mode::L},
                          Case{"miniswhite-1c-1b.tiff", "miniswhite-1c-1b.pbm", Mode::One}}) {
        SCOPED_TRACE(c.tiff);
        const Image img = load(corpus("libtiff-test-images") / c.tiff);
        const Pnm ref = read_pnm(corpus("libtiff-test-images") / c.reference);
        ASSERT_EQ(img.mode(), c.mode);
        ASSERT_EQ(img.width(), ref.width);
        ASSERT_EQ(img.height(), ref.height);
        int wrong = 0;
        for (int y = 0; y < img.height(); ++y) {
            // x counts samples, not pixels: for RGB it runs to three times the width, and
            // img.row(y)[x] and the reference are both interleaved in that order.
            for (int x = 0; x < img.width() * ref.channels; ++x) {
                const std::uint32_t s = ref.samples[std::size_t(y) * img.width() * ref.channels + x];
                // A PBM 1 is black, hence 0 here. Other samples are scaled to 8 bits with
                // rounding: 32768 of 65535 becomes (32768 * 255 + 32767) / 65535 = 128. The
                // largest product, 65535 * 255, still fits in 32 bits.
                const std::uint32_t want = c.mode == Mode::One ? (s ? 0 : 255) : (s * 255 + ref.maxval / 2) / ref.maxval;
                // Mismatches are counted and checked once per file, so a wrong picture gives one
                // failure, not thousands.
                wrong += img.row(y)[x] != want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// The seq files hold sample i (in interleaved order) = i mod 2^bits (signed ones i - 128,
// floats i / 255), min-is-white ones stored inverted so that they decode to the same numbers.
TEST(TiffRead, SequenceFilesDecodeToTheirPattern) {
    REQUIRE_FOLDER("image-rs-tiff/images/seq");
    // Expected value where samples of the given depth are brought to 8 bits, rounded to nearest.
    // For 2 bits the maximum is 3, so i = 5 wraps to 1 and gives (255 + 1) / 3 = 85.
    const auto scaled = [](int bits) {
        return [bits](long i) { const long max = (1L << bits) - 1; return double(((i % (max + 1)) * 255 + max / 2) / max); };
    };
    // Expected value where the stored number is kept as it is, including palette indices. With 8
    // bits i = 300 gives 44; a one-channel file has 256 samples, so from 8 bits up its pattern
    // does not wrap.
    const auto modulo = [](int bits) { return [bits](long i) { return double(i % (1L << bits)); }; };
    const auto signed_ = [](long i) { return double(i - 128); };
    const auto fraction = [](long i) { return i / 255.0; };
    struct Case {
        const char* name;
        Mode mode;
        // std::function lets the table mix lambdas that capture a bit count with ones that capture
        // nothing, since their types differ.
        std::function<double(long)> sample;
    };
    // The table also fixes which mode a page gets: one-channel integers of 12 bits and more, and
    // signed ones, keep their numbers in I, while deeper RGB and CMYK samples are scaled to 8
    // bits. Palette files are compared by index, not by colour.
    const std::vector<Case> cases = {
        {"seq-1c-1b-fax3-71f6a21a", Mode::One, [](long i) { return i % 2 ? 255.0 : 0.0; }},
        {"seq-1c-2b-58b25f76", Mode::L, scaled(2)},
        {"seq-1c-5b-miniswhite-73098d17", Mode::L, scaled(5)},
        {"seq-1c-8b-tiled-lzw-20f3db0c", Mode::L, modulo(8)},
        {"seq-1c-8b-palette-89b39bc3", Mode::P, modulo(8)},
        {"seq-1c-4b-palette-85108c5a", Mode::P, modulo(4)},
        {"seq-1c-12b-hpredict-47c39b31", Mode::I, modulo(12)},
        {"seq-1c-14b-miniswhite-e883657f", Mode::I, modulo(14)},
        {"seq-1c-16b-tiled-68f373a0", Mode::I, modulo(16)},
        {"seq-1c-i8-f8446bbe", Mode::I, signed_},
        {"seq-1c-i16-63af2488", Mode::I, signed_},
        {"seq-1c-i32-99fddec2", Mode::I, signed_},
        {"seq-1c-32f-deflate-fpredict-390fe673", Mode::F, fraction},
        {"seq-1c-64f-afa8560e", Mode::F, fraction},
        {"seq-3c-8b-tiled-8743c999", Mode::RGB, modulo(8)},
        {"seq-3c-10b-contig-d08d5dc0", Mode::RGB, scaled(10)},
        {"seq-3c-7b-contig-2e4f43c5", Mode::RGB, scaled(7)},
        {"seq-4c-8b-rgba-unassoc-50969cda", Mode::RGBA, modulo(8)},
        {"seq-4c-16b-cmyk-c6e52592", Mode::CMYK, scaled(16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = load(corpus("image-rs-tiff/images/seq") / (std::string(c.name) + ".tiff"));
        ASSERT_EQ(img.mode(), c.mode);
        ASSERT_EQ(img.width(), 16);
        ASSERT_EQ(img.height(), 16);
        const int bands = band_count(c.mode);
        int wrong = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16 * bands; ++x) {
                // Position in interleaved order over the whole picture: for RGB, y = 1 and x = 2
                // give 48 + 2 = 50.
                const long i = long(y) * 16 * bands + x;
                double got = img.row(y)[x];
                if (c.mode == Mode::I) got = int_at(img, x, y);
                if (c.mode == Mode::F) got = float_at(img, x, y);
                // The margin is there for fractions such as 1 / 255, which a float holds less
                // exactly than the double it is compared with. Whole numbers differ by at least 1
                // when wrong.
                wrong += std::abs(got - c.sample(i)) > 1e-6;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(TiffRead, SequenceFilesSharingAChecksumDecodeIdentically) {
    REQUIRE_FOLDER("image-rs-tiff/images/seq");
    std::map<std::string, std::vector<fs::path>> groups;  // by the checksum ending the name
    for (const auto& entry : fs::directory_iterator(corpus("image-rs-tiff/images/seq"))) {
        const std::string stem = entry.path().stem().string();
        // The associated-alpha twin of the "-unassoc" file is un-premultiplied on reading.
        if (stem == "seq-4c-8b-rgba-50969cda" || entry.path().extension() != ".tiff") continue;
        // The key is the part after the last dash: seq-1c-8b-tiled-lzw-20f3db0c goes into group
        // 20f3db0c. Files in one group should decode to equal pixels however they are stored.
        groups[stem.substr(stem.rfind('-') + 1)].push_back(entry.path());
    }
    int compared = 0;
    for (auto& [hash, files] : groups) {
        // After sorting, the file the others are measured against is the same on each run, and so
        // are the names in a failure message.
        std::sort(files.begin(), files.end());
        const Image first = load(files[0]);
        // A group of four files adds 3 to compared, and a file alone in its group adds nothing.
        for (std::size_t i = 1; i < files.size(); ++i, ++compared) {
            EXPECT_TRUE(load(files[i]).same_pixels(first)) << files[i].filename() << " vs " << files[0].filename();
        }
    }
    // Without this floor the test would pass when the grouping finds no partners and compares
    // nothing.
    EXPECT_GT(compared, 30);
}

// The same picture stored in different ways must decode to the same pixels.
TEST(TiffRead, LayoutsOfOnePictureDecodeIdentically) {
    REQUIRE_FOLDER("image-rs-tiff");
    // Each pair is one picture stored in two layouts. Both files go through the same reader, so
    // this shows that the layouts agree, not that the colours are right; the tests against outside
    // references cover that.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"libtiffpic/cramps.tif", "libtiffpic/cramps-tile.tif"},  // strips vs tiles
        {"libtiffpic/quad-lzw.tif", "libtiffpic/quad-tile.tif"},
        {"libtiffpic/depth/flower-separated-contig-08.tif", "libtiffpic/depth/flower-separated-planar-08.tif"},
        {"libtiffpic/depth/flower-separated-contig-16.tif", "libtiffpic/depth/flower-separated-planar-16.tif"},
        {"images/bigtiff/BigTIFF.tif", "images/bigtiff/BigTIFFMotorola.tif"},
    };
    for (const auto& [a, b] : pairs) EXPECT_TRUE(load(corpus("image-rs-tiff") / a).same_pixels(load(corpus("image-rs-tiff") / b))) << a << " vs " << b;
    // This folder is optional here. Asking is_directory instead of have_corpus means that its
    // absence records no failure, even in a build that requires the corpus.
    if (fs::is_directory(corpus("qtimageformats/tiff"))) {  // 16x16 tiles, some cut by the edges
        for (const char* kind : {"rgb", "grayscale", "indexed", "mono"}) {
            EXPECT_TRUE(load(corpus("qtimageformats/tiff") / (std::string("tiled_") + kind + ".tiff"))
                            .same_pixels(load(corpus("qtimageformats/tiff") / (std::string("original_") + kind + ".tiff"))))
                << kind;
        }
        for (const char* kind : {"grayscale", "mono"}) {
            EXPECT_TRUE(load(corpus("qtimageformats/tiff") / (std::string("tiled_oddsize_") + kind + ".tiff"))
                            .same_pixels(load(corpus("qtimageformats/tiff") / (std::string("oddsize_") + kind + ".tiff"))))
                << kind;
        }
    }
    for (const char* depth : {"02", "04", "08", "10", "12", "14", "16", "24", "32"}) {
        const Image contig = load(corpus("image-rs-tiff/libtiffpic/depth") / (std::string("flower-rgb-contig-") + depth + ".tif"));
        const Image planar = load(corpus("image-rs-tiff/libtiffpic/depth") / (std::string("flower-rgb-planar-") + depth + ".tif"));
        // From 2 to 32 bits per sample the result is 8-bit RGB, so the interleaved file and the
        // one with separate planes can be compared directly.
        EXPECT_EQ(contig.mode(), Mode::RGB);
        EXPECT_TRUE(contig.same_pixels(planar)) << depth << " bits";
    }
    // Deeper samples of one picture agree once reduced to 8 bits (give or take rounding).
    const Image rgb8 = load(corpus("image-rs-tiff/libtiffpic/depth/flower-rgb-contig-08.tif"));
    for (const char* depth : {"12", "16", "24", "32"}) {
        const Image deep = load(corpus("image-rs-tiff/libtiffpic/depth") / (std::string("flower-rgb-contig-") + depth + ".tif"));
        // An average is used because reducing deeper samples may round a value to its neighbour. A
        // limit of 1.0 lets single samples be off by one but catches a wrong scale or byte order.
        EXPECT_LT(mean_difference(deep, rgb8), 1.0) << depth << " bits";
    }
}

// YCbCr (JPEG-compressed or not, strips or tiles), old-style JPEG and LogLuv against libtiff's
// own RGBA conversion, as tiff2rgba writes it; and a page decoded twice gives the same pixels
// (old-style JPEG cannot restart a page by itself).
TEST(TiffRead, ColourConversionsMatchTiff2rgba) {
    REQUIRE_FOLDER("image-rs-tiff");
    testutil::TempDir dir;
    for (const char* file : {"image-rs-tiff/libtiffpic/zackthecat.tif", "libtiff-test-images/ojpeg_chewey_subsamp21_multi_strip.tiff",
                             "image-rs-tiff/libtiffpic/ycbcr-cat.tif", "image-rs-tiff/libtiffpic/quad-jpeg.tif",
                             "image-rs-tiff/images/tiled-jpeg-ycbcr.tif", "image-rs-tiff/libtiffpic/off_luv24.tif"}) {
        SCOPED_TRACE(file);
        if (!testutil::have_corpus(file)) continue;
        // The same name is used for each file, so the reference has to be loaded before the next
        // round overwrites it.
        const std::string reference = dir.file("reference.tif");
        // -n drops the alpha channel, so that the reference loads as RGB like the decoder's own
        // image, and -c none stores it uncompressed, which keeps a second lossy step out of the
        // comparison.
        run("tiff2rgba -n -c none '" + corpus(file).string() + "' '" + reference + "'");
        auto data = std::make_shared<const std::vector<std::uint8_t>>(read_bytes(corpus(file)));
        // The decoder is opened directly, not through load, because the same object must decode
        // its page a second time further down.
        std::unique_ptr<Decoder> decoder = open_tiff(data);
        const Image first = decoder->decode();
        EXPECT_EQ(first.mode(), Mode::RGB);
        EXPECT_TRUE(first.same_pixels(load(reference)));
        EXPECT_TRUE(decoder->decode().same_pixels(first));
    }
}

TEST(TiffRead, CompressionVariantsDecodeIdenticallyAndAreNamed) {
    REQUIRE_FOLDER("qtimageformats/tiff");
    const Image reference = load(corpus("qtimageformats/tiff/rgba_nocompression_littleendian.tif"));
    EXPECT_EQ(reference.mode(), Mode::RGBA);
    EXPECT_EQ(reference.width(), 200);
    EXPECT_EQ(reference.format(), "TIFF");
    const std::vector<std::pair<std::string, std::string>> variants = {
        {"rgba_nocompression_littleendian.tif", "raw"}, {"rgba_nocompression_bigendian.tif", "raw"},
        {"rgba_lzw_littleendian.tif", "lzw"},           {"rgba_packbits_littleendian.tif", "packbits"},
        {"rgba_zipdeflate_littleendian.tif", "deflate"}, {"rgba_adobedeflate_littleendian.tif", "deflate"},
    };
    // The reference is itself in the list, so its compression name is checked as well. The bytes
    // on disk differ by byte order and scheme, while the pixels must not.
    for (const auto& [file, scheme] : variants) {
        const Image img = load(corpus("qtimageformats/tiff") / file);
        EXPECT_TRUE(img.same_pixels(reference)) << file;
        // at() and std::get both throw when the entry is absent or is not a string, which gtest
        // reports as a failure of the test.
        EXPECT_EQ(std::get<std::string>(img.info().at(key::compression)), scheme) << file;
    }
    const std::vector<std::pair<std::string, std::string>> others = {
        {"image-rs-tiff/images/fax4.tiff", "group4"},        {"image-rs-tiff/libtiffpic/g3test.tif", "group3"},
        {"image-rs-tiff/libtiffpic/quad-jpeg.tif", "jpeg"},  {"image-rs-tiff/libtiffpic/zackthecat.tif", "ojpeg"},
        {"image-rs-tiff/images/int16_zstd.tif", "zstd"},     {"libtiff-test-images/webp_lossless_rgba_alpha_fully_opaque.tif", "webp"},
        {"image-rs-tiff/libtiffpic/off_luv24.tif", "sgilog24"},
    };
    // These are checked for the reported scheme alone, not for pixels. They come from several
    // folders, so a missing one is passed over and the rest still run.
    for (const auto& [file, scheme] : others) {
        if (!testutil::have_corpus(file)) continue;
        EXPECT_EQ(std::get<std::string>(load(corpus(file)).info().at(key::compression)), scheme) << file;
    }
}

TEST(TiffRead, ModesOfEveryKindOfPage) {
    REQUIRE_FOLDER("image-rs-tiff");
    struct Case {
        const char* file;
        Mode mode;
        int width, height;
    };
    // The expected mode follows from the kind of page, not from its file layout: colour is brought
    // to 8 bits whatever the depth, so a 64-bit float RGB page is RGB, while one-channel floats
    // stay F. A palette of 65536 entries does not fit P, whose indices are bytes, and comes back
    // as RGB. The page 65537 rows high is beyond what a 16-bit height could express.
    const std::vector<Case> cases = {
        {"image-rs-tiff/images/imagemagick_group4.tiff", Mode::One, 640, 200},
        {"image-rs-tiff/images/big_g4.tif", Mode::One, 1, 65537},
        {"image-rs-tiff/images/tiled-gray-i1.tif", Mode::One, 37, 51},
        {"image-rs-tiff/images/minisblack-1c-7b.tiff", Mode::L, 8, 2},
        {"image-rs-tiff/images/minisblack-2c-8b-alpha.tiff", Mode::LA, 64, 64},  // planar, associated
        {"qtimageformats/tiff/multipage.tiff", Mode::LA, 640, 480},
        {"image-rs-tiff/images/extra_bits_gray_8b.tiff", Mode::L, 8, 8},  // unspecified extra dropped
        {"image-rs-tiff/images/extra_bits_rgb_8b.tiff", Mode::RGB, 8, 8},
        {"image-rs-tiff/libtiffpic/jello.tif", Mode::P, 256, 192},
        {"image-rs-tiff/libtiffpic/depth/flower-palette-16.tif", Mode::RGB, 73, 43},  // 65536 colours
        {"image-rs-tiff/libtiffpic/strike.tif", Mode::RGBA, 256, 200},
        {"image-rs-tiff/images/cmyk-4c-8b.tiff", Mode::CMYK, 157, 151},  // CMYK + alpha
        {"image-rs-tiff/images/cmyk-3c-32b-float.tiff", Mode::CMYK, 20, 20},
        {"geotiff-js-colorspaces/cielab.tif", Mode::LAB, 541, 449},
        {"image-rs-tiff/libtiffpic/quad-jpeg.tif", Mode::RGB, 512, 384},
        {"image-rs-tiff/images/tiled-jpeg-ycbcr.tif", Mode::RGB, 374, 499},
        {"image-rs-tiff/libtiffpic/ycbcr-cat.tif", Mode::RGB, 250, 325},
        {"image-rs-tiff/libtiffpic/smallliz.tif", Mode::RGB, 160, 160},
        {"libtiff-test-images/ojpeg_chewey_subsamp21_multi_strip.tiff", Mode::RGB, 392, 575},
        {"image-rs-tiff/libtiffpic/off_luv32.tif", Mode::RGB, 333, 225},
        {"image-rs-tiff/libtiffpic/off_l16.tif", Mode::RGB, 333, 225},
        {"libtiff-test-images/webp_lossless_rgba_alpha_fully_opaque.tif", Mode::RGBA, 20, 20},
        {"image-rs-tiff/libtiffpic/ladoga.tif", Mode::I, 158, 118},
        {"image-rs-tiff/images/int16_zstd.tif", Mode::I, 64, 64},
        {"image-rs-tiff/images/tiled-oversize-gray-i8.tif", Mode::I, 499, 374},
        {"image-rs-tiff/images/gradient-1c-32b.tiff", Mode::I, 256, 1},
        {"image-rs-tiff/images/gradient-1c-64b-float.tiff", Mode::F, 256, 1},
        {"image-rs-tiff/images/random-fp16-pred3.tiff", Mode::F, 16, 16},
        {"libtiff-test-images/test_float64_predictor2_be_lzw.tif", Mode::F, 20, 20},
        {"image-rs-tiff/libtiffpic/caspian.tif", Mode::RGB, 279, 220},  // 64-bit float RGB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!testutil::have_corpus(c.file)) continue;
        ImageFile file = ImageFile::open(corpus(c.file));
        EXPECT_EQ(file.format(), "TIFF");
        EXPECT_EQ(file.mode(), c.mode);  // known before the pixels are decoded
        EXPECT_EQ(file.width(), c.width);
        EXPECT_EQ(file.height(), c.height);
        // The pixels are decoded here, and the result must keep what the header promised above.
        // Callers may rely on mode and size before paying for the decoding.
        const Image& img = file.image();
        EXPECT_EQ(img.mode(), c.mode);
        EXPECT_EQ(img.width(), c.width);
        EXPECT_EQ(img.height(), c.height);
        // Checks both directions at once: a P image must have a palette, and an image of another
        // mode must not.
        EXPECT_EQ(img.mode() == Mode::P, img.palette() != nullptr);
    }
}

TEST(TiffRead, AlphaAndExtremeSamples) {
    REQUIRE_FOLDER("image-rs-tiff");
    // Associated alpha comes back un-premultiplied: the premultiplied twin of a file with
    // unassociated alpha holds the same numbers, so where alpha < 255 colours grow.
    const Image assoc = load(corpus("image-rs-tiff/images/seq/seq-4c-8b-rgba-50969cda.tiff"));
    // The unassociated file gives the plain numbers from which the expected colours of the other
    // file are worked out.
    const Image unassoc = load(corpus("image-rs-tiff/images/seq/seq-4c-8b-rgba-unassoc-50969cda.tiff"));
    const std::uint8_t* s = unassoc.row(0);
    const std::uint8_t* p = assoc.row(0);
    for (int x = 0; x < 16; ++x) {
        const int a = s[4 * x + 3];
        EXPECT_EQ(p[4 * x + 3], a);
        for (int c = 0; c < 3; ++c) {
            // Dividing by alpha with rounding undoes the premultiplication. Row 0 counts up from
            // 0, so pixel 0 holds 0, 1, 2 with alpha 3 and must come back as 0, 85 and 170. The
            // zero case avoids a division by zero, and the minimum covers a colour larger than its
            // alpha.
            const int want = a == 0 ? 0 : std::min(255, (s[4 * x + c] * 255 + a / 2) / a);
            EXPECT_EQ(p[4 * x + c], want) << x;
        }
    }
    // Unsigned 32-bit grey is clamped into "I".
    const Image u32 = load(corpus("image-rs-tiff/images/gradient-1c-32b.tiff"));
    // A value above INT32_MAX copied bit for bit would turn negative in a signed pixel; clamping
    // keeps the row at 0 or above.
    for (int x = 0; x < u32.width(); ++x) EXPECT_GE(int_at(u32, x, 0), 0);
    // 32- and 64-bit float gradients agree.
    const Image f32 = load(corpus("image-rs-tiff/images/gradient-1c-32b-float.tiff"));
    const Image f64 = load(corpus("image-rs-tiff/images/gradient-1c-64b-float.tiff"));
    EXPECT_TRUE(f32.same_pixels(f64));
}

TEST(TiffRead, MultipageFileShowsEveryPageThenEndOfFrames) {
    REQUIRE_FOLDER("qtimageformats/tiff");
    ImageFile file = ImageFile::open(corpus("qtimageformats/tiff/multipage.tiff"));
    // The three pages have different sizes, so a page left over from an earlier seek is noticed at
    // once.
    const std::pair<int, int> sizes[] = {{640, 480}, {800, 600}, {320, 240}};
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(file.seek(n));
        EXPECT_EQ(file.frame_index(), n);
        EXPECT_EQ(file.width(), sizes[n].first);
        EXPECT_EQ(file.height(), sizes[n].second);
        EXPECT_EQ(file.image().width(), sizes[n].first);
    }
    // A seek past the end reports false and must leave the file usable, which the step back to
    // page 1 then shows.
    EXPECT_FALSE(file.seek(3));
    EXPECT_FALSE(file.seek(100));
    ASSERT_TRUE(file.seek(1));  // back again
    EXPECT_EQ(file.image().height(), 600);
    EXPECT_EQ(file.copy_frame().format(), "");
}

// Pages are found by the offsets kept while walking, in any order, on a file of many pages.
TEST(TiffRead, ManyPagesAreReachedInAnyOrder) {
    testutil::TempDir tmp;
    const std::string path = tmp.file("pages.tif");
    constexpr int kPages = 3000;
    {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        for (int i = 0; i < kPages; ++i) {
            // Page i is recognised by its width, 1 + i % 3, and by its first pixel, the low byte
            // of i. Pages 0 and 256 share the pixel 0 but are 1 and 2 wide; the pair repeats after
            // 768 pages, so a slip to a nearby page is caught.
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1 + i % 3);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
            // Three bytes are enough for the widest page; libtiff takes as many of them as the
            // page is wide.
            std::uint8_t row[3] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0};
            ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
            // Ends the page and starts an empty one, which is why the fields are set anew in each
            // round.
            ASSERT_TRUE(TIFFWriteDirectory(tif));
        }
        // The file has to be closed before it is opened for reading, since libtiff may still hold
        // data to be written. The seek to kPages below also shows that closing added no further
        // page.
        TIFFClose(tif);
    }
    ImageFile file = ImageFile::open(path);
    auto check = [&](int n) {
        // ASSERT leaves the lambda, not the test, so the loop goes on with the next page after a
        // failed seek.
        ASSERT_TRUE(file.seek(n)) << n;
        EXPECT_EQ(file.width(), 1 + n % 3) << n;
        EXPECT_EQ(file.image().row(0)[0], static_cast<std::uint8_t>(n)) << n;
    };
    for (int n = 0; n < kPages; ++n) check(n);
    EXPECT_FALSE(file.seek(kPages));
    // Mixes long jumps back and forth with neighbouring pages, after the walk above has been
    // through the whole chain.
    for (int n : {2999, 0, 1500, 1499, 7, 2998}) check(n);
    // Jumping far ahead on a fresh file walks the pages between once.
    ImageFile fresh = ImageFile::open(path);
    ASSERT_TRUE(fresh.seek(2500));
    EXPECT_EQ(fresh.image().row(0)[0], static_cast<std::uint8_t>(2500));
    // Page 1234 was passed on the way to 2500, so this is a step back on a file that has not
    // reached its end.
    ASSERT_TRUE(fresh.seek(1234));
    EXPECT_EQ(fresh.image().row(0)[0], static_cast<std::uint8_t>(1234));
}

TEST(TiffRead, ResolutionBecomesDpi) {
    REQUIRE_FOLDER("qtimageformats/tiff");
    const auto dpi = [](const fs::path& path) { return get_dpi(load(path).info()); };
    const auto hundred = dpi(corpus("qtimageformats/tiff/image_100dpi.tif"));
    ASSERT_TRUE(hundred);
    EXPECT_DOUBLE_EQ(hundred->first, 100.0);
    EXPECT_DOUBLE_EQ(hundred->second, 100.0);
    const auto seventy_two = dpi(corpus("qtimageformats/tiff/rgba_nocompression_littleendian.tif"));
    ASSERT_TRUE(seventy_two);
    EXPECT_NEAR(seventy_two->first, 72.0, 0.01);
    EXPECT_FALSE(dpi(corpus("qtimageformats/tiff/teapot.tiff")));  // no resolution tags
}

// ImageMagick and GDAL made these from rgb.tiff; converted back to RGB they must resemble it.
TEST(TiffRead, ColourSpacesResembleTheirRgbSource) {
    REQUIRE_FOLDER("geotiff-js-colorspaces");
    const fs::path dir = corpus("geotiff-js-colorspaces");
    const Image rgb = load(dir / "rgb.tiff");
    ASSERT_EQ(rgb.mode(), Mode::RGB);
    // Turns a linear value into an sRGB byte value, not yet rounded: 0.5 gives about 187.5. The
    // clamp comes first because a Lab colour may lie outside the sRGB range, and pow of a negative
    // number would give NaN and spoil the sum.
    const auto srgb = [](double v) {
        v = std::clamp(v, 0.0, 1.0);
        return 255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
    };
    struct Case {
        const char* file;
        Mode mode;
        double tolerance;  // mean absolute difference per sample
    };
    for (const Case& c : {Case{"cielab.tif", Mode::LAB, 1.5}, Case{"cmyk.tif", Mode::CMYK, 0.5},
                          Case{"ycbcr.tif", Mode::RGB, 1.5}, Case{"jpeg_ycbcr.tiff", Mode::RGB, 4.0},
                          Case{"rgb_paletted.tiff", Mode::P, 3.0}}) {
        SCOPED_TRACE(c.file);
        const Image img = load(dir / c.file);
        ASSERT_EQ(img.mode(), c.mode);
        ASSERT_EQ(img.width(), rgb.width());
        ASSERT_EQ(img.height(), rgb.height());
        double sum = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const std::uint8_t* p = img.row(y) + x * img.pixel_bytes();
                double out[3];
                if (c.mode == Mode::LAB) {  // D65
                    // Undoes the byte encoding: L runs from 0 to 255 for 0 to 100, and a and b are
                    // stored with 128 added, so a byte of 128 means neutral.
                    const double l = p[0] * 100.0 / 255, a = p[1] - 128.0, b = p[2] - 128.0;
                    // The inverse of the CIE Lab curve: a cube above 6/29 and a straight line
                    // below. The two parts meet at 6/29, where both give about 0.00886.
                    const auto f = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * 36.0 / 841 * (t - 4.0 / 29); };
                    const double fy = (l + 16) / 116;
                    // The factors for X and Z are the D65 white point. White, with L = 100 and a =
                    // b = 0, gives fy = 1 and so X = 0.95047, Y = 1, Z = 1.08883, which the matrix
                    // below turns into about 1 in each channel.
                    const double X = 0.95047 * f(fy + a / 500), Y = f(fy), Z = 1.08883 * f(fy - b / 200);
                    out[0] = srgb(3.2406 * X - 1.5372 * Y - 0.4986 * Z);
                    out[1] = srgb(-0.9689 * X + 1.8758 * Y + 0.0415 * Z);
                    out[2] = srgb(0.0557 * X - 0.2040 * Y + 1.0570 * Z);
                } else if (c.mode == Mode::CMYK) {
                    // Ink counts from 0 for none to 255 for full. C = 55 with K = 0 gives 200 *
                    // 255 / 255 = 200, and K = 255 gives 0 whatever the colour.
                    for (int k = 0; k < 3; ++k) out[k] = (255 - p[k]) * (255 - p[3]) / 255;
                } else if (c.mode == Mode::P) {
                    // at() throws for an index beyond the palette, so a bad index cannot read
                    // stray memory.
                    const Rgba& e = img.palette()->colors.at(p[0]);
                    out[0] = e.r, out[1] = e.g, out[2] = e.b;
                } else {
                    for (int k = 0; k < 3; ++k) out[k] = p[k];
                }
                // The computed value is rounded before it is compared, so the sum counts whole
                // 8-bit steps, as the stored reference does.
                for (int k = 0; k < 3; ++k) sum += std::abs(std::round(out[k]) - rgb.row(y)[3 * x + k]);
            }
        }
        EXPECT_LT(sum / (3.0 * img.width() * img.height()), c.tolerance);
    }
}

TEST(TiffRead, DamagedFilesFailWithAnError) {
    REQUIRE_FOLDER("qtimageformats/tiff");
    for (const char* file : {"qtimageformats/tiff/corrupt-data.tif", "libtiff-test-images/testfax3_bug_513.tiff"}) {
        if (!testutil::have_corpus(file)) continue;
        try {
            load(corpus(file));
            // Reached when load returns normally. The macro records the failure without throwing,
            // so the next file is still tried.
            ADD_FAILURE() << file << " decoded";
        } catch (const Error& e) {
            // rfind with position 0 can match at the very start alone, which makes this a test for
            // the prefix. The text after it may vary from file to file.
            EXPECT_EQ(std::string(e.what()).rfind("TIFF data is damaged: ", 0), 0u) << e.what();
        }
    }
    // Not a TIFF beyond its signature.
    const std::vector<std::uint8_t> stub = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
    // The stub has a valid little-endian header whose directory offset, 8, leads to an entry count
    // of zero, after which the data ends. The next case stops even before the directory offset.
    EXPECT_THROW(decode_from_memory(stub, "TIFF"), Error);
    EXPECT_THROW(decode_from_memory(std::vector<std::uint8_t>{'M', 'M', 0, 42}, "TIFF"), Error);
}

namespace {

// A little-endian TIFF with one directory: the given (tag, type, value) entries, plus the pixel
// bytes as the only strip. Types: 3 SHORT, 4 LONG.
std::vector<std::uint8_t> tiny_tiff(std::vector<std::array<std::uint32_t, 3>> entries, std::size_t pixel_bytes) {
    // The pixels come straight after the header, which is 8 bytes long: byte order, the number 42
    // and the directory offset.
    entries.push_back({273, 4, 8});                                     // StripOffsets
    entries.push_back({279, 4, static_cast<std::uint32_t>(pixel_bytes)});  // StripByteCounts
    // TIFF wants directory entries in ascending tag order. Arrays compare by their first element
    // first, which is the tag, so callers may append entries in whatever order suits them.
    std::sort(entries.begin(), entries.end());
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
    // Writes the lowest byte first: 0x0102 in two bytes becomes 02 01.
    const auto put = [&out](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // With 16 pixel bytes the directory starts at 24.
    put(static_cast<std::uint32_t>(8 + pixel_bytes), 4);  // the directory follows the pixels
    out.resize(out.size() + pixel_bytes, 0x5a);
    put(static_cast<std::uint32_t>(entries.size()), 2);
    for (const auto& [tag, type, value] : entries) {
        put(tag, 2);
        put(type, 2);
        // The number of values in the entry. A single SHORT or LONG fits into the four-byte field
        // itself, so no entry needs data elsewhere in the file.
        put(1, 4);
        put(value, 4);  // a SHORT sits in the first two bytes, little-endian
    }
    // A next-directory offset of 0 ends the page chain, so these files have one page.
    put(0, 4);
    return out;
}

}  // namespace

// Headers that ask for too much fail before pixels are allocated, or fail cleanly while decoding.
TEST(TiffRead, HostileHeadersFailCleanly) {
    // The entries are width, height, bits per sample, compression, photometric and samples per
    // pixel. Cases below replace entries 4 and 5 by position, so this order must stay as it is.
    const auto grey = [](std::uint32_t w, std::uint32_t h) {
        return std::vector<std::array<std::uint32_t, 3>>{{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {277, 3, 1}};
    };
    // Turns the outcome into text: the error's message, or "decoded" when nothing was thrown.
    // Exceptions of another type pass through and fail the test.
    const auto message = [](const std::vector<std::uint8_t>& bytes) -> std::string {
        try {
            decode_all_frames(bytes);
        } catch (const Error& e) {
            return e.what();
        }
        return "decoded";
    };
    // Sanity: the builder makes files that decode.
    EXPECT_EQ(message(tiny_tiff(grey(4, 4), 16)), "decoded");
    // 70000 * 70000 is 4.9 billion pixels, more than 32 bits can count, so the limit has to be
    // checked in wider arithmetic. The next size, 16384 * 16384 = 268435456, is still let through.
    EXPECT_NE(message(tiny_tiff(grey(70000, 70000), 16)).find("exceeds the limit"), std::string::npos);
    // Exactly the limit: allowed, but the strip holds 16 bytes of 256 MB.
    EXPECT_NE(message(tiny_tiff(grey(16384, 16384), 16)).find("TIFF data is damaged"), std::string::npos);
    auto many_samples = grey(4, 4);
    many_samples[5] = {277, 3, 5000};
    // Here it matters that an Error comes, not which one, as the check may happen at different
    // stages of reading.
    EXPECT_NE(message(tiny_tiff(many_samples, 16)), "decoded");
    auto huge_tiles = grey(16, 16);
    // One tile would cover 65536 * 65536 = 2^32 pixels for a picture of 16 by 16, a product that
    // wraps to 0 in 32 bits. The size of the tile has to be checked, not the picture's alone.
    huge_tiles.push_back({322, 4, 65536});  // TileWidth
    huge_tiles.push_back({323, 4, 65536});  // TileLength
    EXPECT_NE(message(tiny_tiff(huge_tiles, 256)), "decoded");
    auto mask = grey(4, 4);
    mask[4] = {262, 3, 4};  // transparency mask: no picture to show
    EXPECT_NE(message(tiny_tiff(mask, 16)).find("Plume cannot read this kind of TIFF image"), std::string::npos);
}

TEST(TiffRead, DirectoryLoopsEnd) {
    REQUIRE_FOLDER("libtiff-test-images");
    // The number is the count of pages a reader should offer. A chain that leads back to a page
    // already seen ends there, so a directory that points to itself counts as one page.
    for (const auto& [file, pages] : std::vector<std::pair<std::string, int>>{
             {"test_ifd_loop_to_self.tif", 1}, {"test_ifd_loop_to_first.tif", 2}, {"test_ifd_loop_subifd.tif", 5},
             {"test_two_ifds.tif", 2}, {"tiff_with_subifd_chain.tif", 2}}) {
        ImageFile f = ImageFile::open(corpus("libtiff-test-images") / file);
        // Without the cap of 100, a reader that follows a loop for good would hang the test; with
        // it the count is wrong and the check below fails.
        int n = 0;
        while (n < 100 && f.seek(n)) ++n;
        EXPECT_EQ(n, pages) << file;
    }
}

// Every TIFF made by others gives an image or a plume::Error, never a crash or a hang.
TEST(TiffRead, EveryCorpusFileDecodesOrFailsCleanly) {
    const auto files = corpus_tiffs();
    // Missing folders were already passed over while listing, so the test is skipped or failed
    // here when none of them gave a file. The macro returns from the function it stands in, so it
    // has to be used in the test body.
    if (files.empty()) REQUIRE_CORPUS_PATH("image-rs-tiff");
    int decoded = 0, failed = 0;
    for (const fs::path& path : files) {
        try {
            decode_all_frames(read_bytes(path));
            ++decoded;
        } catch (const Error&) {
            ++failed;
        }
    }
    // These bounds stop the test from passing when the reader refuses nearly everything with a
    // tidy Error.
    EXPECT_GT(decoded, 250);
    EXPECT_LT(failed, 10);
}

// Cut short or with bytes overwritten, files must still give an image or an Error.
TEST(TiffRead, TruncatedAndCorruptedFilesFailCleanly) {
    REQUIRE_FOLDER("image-rs-tiff");
    const char* files[] = {
        "image-rs-tiff/libtiffpic/quad-lzw.tif",        "image-rs-tiff/libtiffpic/quad-jpeg.tif",
        "image-rs-tiff/libtiffpic/zackthecat.tif",      "image-rs-tiff/libtiffpic/oxford.tif",
        "image-rs-tiff/libtiffpic/g3test.tif",          "image-rs-tiff/images/fax4.tiff",
        "image-rs-tiff/images/tiled-rgb-u8.tif",        "image-rs-tiff/libtiffpic/ycbcr-cat.tif",
        "image-rs-tiff/libtiffpic/off_luv24.tif",       "image-rs-tiff/images/predictor-3-rgb-f32.tif",
        "image-rs-tiff/images/seq/seq-3c-10b-planar-c82e8ab6.tiff", "qtimageformats/tiff/multipage.tiff",
        "libtiff-test-images/webp_lossless_rgba_alpha_fully_opaque.tif", "image-rs-tiff/images/int16_zstd.tif",
    };
    // The fixed seed damages the same bytes on each run, so a crash can be reproduced. The
    // sequence runs on from file to file, so leaving out a file changes the damage done to those
    // after it.
    std::mt19937 rng(7);
    for (const char* file : files) {
        if (!testutil::have_corpus(file)) continue;
        const auto bytes = read_bytes(corpus(file));
        std::vector<std::vector<std::uint8_t>> variants;
        for (double cut : {0.05, 0.3, 0.6, 0.9, 0.99}) {
            // Keeps the first part of the file: a cut of 0.3 leaves 300 bytes of 1000. A directory
            // that stands behind the pixels is lost even with a late cut, while one at the front
            // survives and points at data that is gone.
            variants.emplace_back(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * cut));
        }
        for (int k = 0; k < 12; ++k) {
            auto v = bytes;
            // Positions run from 8 to the last byte, so the header stays whole. The damage then
            // reaches directories and pixel data instead of being turned away at the signature.
            for (int j = 0; j < 4; ++j) v[8 + rng() % (v.size() - 8)] = static_cast<std::uint8_t>(rng());
            variants.push_back(std::move(v));
        }
        for (const auto& v : variants) {
            try {
                // The result is not looked at, since a damaged file may still decode. The size and
                // mode checks inside decode_all_frames do apply to frames that come back.
                decode_all_frames(v);
            } catch (const Error&) {
            }
        }
    }
}

// ------------------------------------------------------------------ writing

namespace {

Image sample_image(Mode mode, int width, int height) {
    Image img = testutil::pattern_image(mode, width, height, 3);
    if (mode == Mode::I) {  // the extremes of int32 as well
        const std::int32_t extremes[] = {INT32_MIN, -1, 0, INT32_MAX};
        for (int i = 0; i < 4; ++i) std::memcpy(img.mutable_row(0) + 4 * i, &extremes[i], 4);
    }
    if (mode == Mode::F) {
        // pattern_image gives F values from 0.25 to 255.25 alone; these add a negative, a very
        // large one, a negative zero and infinity.
        const float extremes[] = {-1.5f, 1e30f, -0.0f, std::numeric_limits<float>::infinity()};
        for (int i = 0; i < 4; ++i) std::memcpy(img.mutable_row(0) + 4 * i, &extremes[i], 4);
    }
    return img;
}

}  // namespace

TEST(TiffWrite, EveryModeRoundTripsAndOtherToolsReadIt) {
    testutil::TempDir dir;
    struct Case {
        Mode mode;
        const char* photometric;  // as tiffinfo prints it
        int bits, samples;
    };
    // Bits and samples are those of the file, not of the image in memory: a One pixel takes a
    // whole byte in a row but a single bit on disk, and is stored with white as 0.
    const std::vector<Case> cases = {
        {Mode::One, "min-is-white", 1, 1},     {Mode::L, "min-is-black", 8, 1},   {Mode::LA, "min-is-black", 8, 2},
        {Mode::P, "palette color", 8, 1},      {Mode::RGB, "RGB color", 8, 3},    {Mode::RGBA, "RGB color", 8, 4},
        {Mode::CMYK, "separated", 8, 4},       {Mode::LAB, "CIE L*a*b*", 8, 3},   {Mode::I, "min-is-black", 32, 1},
        {Mode::F, "min-is-black", 32, 1},
    };
    for (const Case& c : cases) {
        // A small odd size, and one large enough for several strips.
        for (const auto& [w, h] : {std::pair{97, 61}, std::pair{4100, 300}}) {
            const std::string name = std::string(mode_name(c.mode)) + "-" + std::to_string(w) + ".tif";
            SCOPED_TRACE(name);
            const Image img = sample_image(c.mode, w, h);
            const std::string path = dir.file(name);
            SaveOptions options;
            // The two directions differ so that a swap shows, and 300.5 needs a fraction, which a
            // whole number would not test.
            options.dpi = RealPair{150, 300.5};
            save(img, path, options);

            ImageFile file = ImageFile::open(path);
            EXPECT_EQ(file.format(), "TIFF");
            // The failed seek comes before the pixels are read on purpose: the file must still
            // stand on its first page for the comparisons that follow.
            EXPECT_FALSE(file.seek(1));  // one page
            const Image& back = file.image();
            EXPECT_EQ(back.mode(), c.mode);
            EXPECT_TRUE(back.same_pixels(img));
            if (c.mode == Mode::P) {
                // Equal indices would still show wrong colours if the palette entries had changed,
                // so the palette is compared as well.
                EXPECT_EQ(*back.palette(), *img.palette());
            }
            const auto dpi = get_dpi(back.info());
            ASSERT_TRUE(dpi);
            EXPECT_NEAR(dpi->first, 150, 1e-4);
            EXPECT_NEAR(dpi->second, 300.5, 1e-4);
            // No compression is chosen in the options, so this fixes deflate as the default.
            EXPECT_EQ(std::get<std::string>(back.info().at(key::compression)), "deflate");

            const std::string info = run("tiffinfo -D '" + path + "'");  // -D decodes every strip
            EXPECT_NE(info.find("Photometric Interpretation: " + std::string(c.photometric)), std::string::npos) << info;
            EXPECT_NE(info.find("Bits/Sample: " + std::to_string(c.bits)), std::string::npos) << info;
            EXPECT_NE(info.find("Samples/Pixel: " + std::to_string(c.samples)), std::string::npos) << info;
            EXPECT_NE(info.find("Resolution: 150, 300.5 pixels/inch"), std::string::npos) << info;
            // The shortened word matches both "Error" and "error". It works because run puts the
            // tool's standard error into the same text.
            EXPECT_EQ(info.find("rror"), std::string::npos) << info;
            // The small image is enough for ImageMagick's view of the size; the large one is there
            // for the strips, which tiffinfo has already decoded.
            if (w < 1000) {
                const std::string size = run("identify -format '%wx%h' '" + path + "'");
                EXPECT_NE(size.find(std::to_string(w) + "x" + std::to_string(h)), std::string::npos) << size;
            }
        }
    }
}

// A camera block with a maker note puts the file in the block's byte order (so that the maker
// note's offsets stay right): every mode's samples come back, in several strips, and the
// image written from is left as it was (libtiff turns wide samples round in its input).
TEST(TiffWrite, CameraBlockWithMakerNoteSetsTheByteOrder) {
    testutil::TempDir dir;
    for (const bool little : {false, true}) {
        const exif_fixture::Writer w(little);
        // The maker note sits two levels down: the outer directory points to a second one by tag
        // 0x8769, and that one holds the note. The writer builds the lot in the byte order of this
        // round.
        const Bytes block = w.block({w.ascii(0x010F, "Canon"),
                                     w.pointer(0x8769, {w.maker_note({w.ascii(0x0009, "A. Tester")})})});
        for (const Mode mode : {Mode::One, Mode::L, Mode::LA, Mode::P, Mode::RGB, Mode::RGBA, Mode::CMYK, Mode::LAB,
                                Mode::I, Mode::F}) {
            for (const auto& [width, height] : {std::pair{97, 61}, std::pair{4100, 70}}) {
                SCOPED_TRACE(std::string(mode_name(mode)) + (little ? " II " : " MM ") + std::to_string(width));
                Image img = sample_image(mode, width, height);
                // The block travels in the image's info, and save is given no other hint about the
                // byte order.
                img.info()[key::exif] = block;
                Image untouched = img.copy();
                untouched.mutable_row(0);  // pixels of its own
                const std::string path = dir.file("maker-note.tif");
                save(img, path);
                EXPECT_EQ(read_bytes(path)[0], little ? 'I' : 'M');
                // Compared after saving, against pixels that the writer had no access to, so a
                // swap done in the input and not undone would show here.
                EXPECT_TRUE(img.same_pixels(untouched));
                const Image back = load(path);
                EXPECT_TRUE(back.same_pixels(img));
                const std::string info = run("tiffinfo -D '" + path + "'");
                EXPECT_EQ(info.find("rror"), std::string::npos) << info;
            }
        }
    }
}

// The file goes straight to its output; libtiff's late patch of the header is rewritten in
// place, in a file and in memory alike, and a failing output's own reason reaches the caller.
TEST(TiffWrite, FileAndMemoryOutputsGetTheSameBytesAndFailuresSayWhy) {
    testutil::TempDir dir;
    const Image img = sample_image(Mode::RGB, 4100, 300);
    save(img, dir.file("a.tif"));
    const auto in_file = read_bytes(dir.file("a.tif"));
    // Comparing whole files also covers the header, where a patch applied in one kind of output
    // and not in the other would differ.
    EXPECT_EQ(in_file, encode_to_memory(img, "TIFF"));
    EXPECT_TRUE(load(dir.file("a.tif")).same_pixels(img));

    struct Failing : Output {
        std::size_t written = 0;
        void write(const void*, std::size_t size) override {
            // Counts before it throws, so the first writes succeed and the failure comes in the
            // middle of the encoding. The image holds 4100 * 300 * 3 = 3690000 bytes before
            // compression, which leaves ample data to get past the mark.
            written += size;
            if (written > 100000) throw Error("the disk is full");
        }
        // Does nothing, since the bytes written to this output are not looked at.
        void rewrite(std::uint64_t, const void*, std::size_t) override {}
    } out;
    try {
        encode_tiff(img, {}, out);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // The reason is searched for and not compared whole, so the codec may put its own words
        // around it.
        EXPECT_NE(std::string(e.what()).find("the disk is full"), std::string::npos) << e.what();
    }
}

TEST(TiffWrite, ImageMagickSeesTheSamePixels) {
    testutil::TempDir dir;
    const Image img = sample_image(Mode::RGBA, 40, 30);
    save(img, dir.file("a.tiff"));
    // Dump the pixels ImageMagick decodes as raw RGBA and compare.
    run("convert '" + dir.file("a.tiff") + "' -depth 8 'rgba:" + dir.file("a.rgba") + "'");
    const auto raw = read_bytes(dir.file("a.rgba"));
    // Must come first: std::equal takes its length from raw and would read past the image if the
    // dump were longer. The expected size is 40 * 30 * 4 = 4800 bytes.
    ASSERT_EQ(raw.size(), img.byte_size());
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), img.data()));
}

TEST(TiffWrite, ResolutionUnitsAndAbsentResolution) {
    testutil::TempDir dir;
    const Image img = sample_image(Mode::L, 20, 10);
    save(img, dir.file("none.tif"));
    // Without a dpi option the reader must report no resolution, not a default one.
    EXPECT_FALSE(get_dpi(load(dir.file("none.tif")).info()));

    SaveOptions options;
    options.dpi = RealPair{100, 100};
    save(img, dir.file("cm.tif"), options);
    run("tiffset -s 296 3 '" + dir.file("cm.tif") + "'");  // the same numbers, now per centimetre
    const auto dpi = get_dpi(load(dir.file("cm.tif")).info());
    ASSERT_TRUE(dpi);
    // 100 per centimetre is 100 * 2.54 = 254 per inch.
    EXPECT_NEAR(dpi->first, 254.0, 1e-3);
    run("tiffset -s 296 1 '" + dir.file("cm.tif") + "'");  // no absolute unit
    EXPECT_FALSE(get_dpi(load(dir.file("cm.tif")).info()));
}

TEST(TiffWrite, IccProfileIsKept) {
    testutil::TempDir dir;
    Image img = sample_image(Mode::RGB, 16, 16);
    Bytes profile(3000);
    // The bytes are a plain counting pattern, not a real profile. They must come back unchanged,
    // so the codec has to carry them without interpreting them.
    for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 7);
    img.info()[key::icc_profile] = profile;
    save(img, dir.file("icc.tif"));
    EXPECT_EQ(std::get<Bytes>(load(dir.file("icc.tif")).info().at(key::icc_profile)), profile);
    EXPECT_NE(run("tiffinfo '" + dir.file("icc.tif") + "'").find("ICC Profile: <present>, 3000 bytes"), std::string::npos);
}

TEST(TiffWrite, ModesTiffCannotStoreFailAndWriteNothing) {
    testutil::TempDir dir;
    for (Mode mode : {Mode::YCbCr, Mode::HSV}) {
        const std::string path = dir.file("x.tif");
        try {
            save(Image(mode, 4, 4), path);
            ADD_FAILURE() << "saved " << mode_name(mode);
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("TIFF cannot store images of mode \"" + std::string(mode_name(mode)) + "\""),
                      std::string::npos)
                << e.what();
        }
        // A refused save must leave neither a partial nor a temporary file behind. The folder is
        // shared by both modes, so it has to be empty after each of them.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(TiffWrite, PaletteTransparencyIsKeptAsRgba) {
    testutil::TempDir dir;
    Image img = testutil::pattern_image(Mode::P, 9, 7);
    // A copy is edited and set again, because changing the colours through the image's own palette
    // pointer is not how a palette is replaced here.
    Palette palette = *img.palette();
    // The entry used by the first pixel is chosen, so at least one pixel really becomes
    // transparent.
    palette.colors[img.row(0)[0]].a = 0;
    img.set_palette(palette);
    save(img, dir.file("p.tif"));
    Image back = load(dir.file("p.tif"));
    // A TIFF colour map holds red, green and blue without alpha, so the writer has to switch to
    // RGBA to keep the transparency. The pixels are then compared with what convert makes of the
    // same image.
    ASSERT_EQ(back.mode(), Mode::RGBA);
    EXPECT_TRUE(back.same_pixels(convert(img, Mode::RGBA)));
}
