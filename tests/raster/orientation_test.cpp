// SPDX-License-Identifier: MIT
// The orientation tag of photos: reported in the metadata, applied by upright(), by the CLI
// (unless --keep-orientation), compared with ImageMagick's -auto-orient.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "plume/file.h"
#include "plume/ops.h"
#include "test_util.h"

using namespace plume;

namespace {

// A 3x2 "RGB" TIFF with six distinct pixels and the given Orientation tag.
void write_oriented_tiff(const std::string& path, int orientation) {
    // The file is written with libtiff directly, which lets the test set any orientation while the
    // stored pixels stay the same.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    for (std::uint32_t y = 0; y < 2; ++y) {
        std::uint8_t row[9];
        // i / 3 is the pixel and i % 3 the band. Pixels lie 40 apart and bands 5 apart, so a
        // misplaced pixel or swapped band shows. The largest value is 40 * 5 + 10 = 210, which
        // fits a byte.
        for (int i = 0; i < 9; ++i) row[i] = static_cast<std::uint8_t>(40 * (3 * y + i / 3) + (i % 3) * 5);
        ASSERT_EQ(TIFFWriteScanline(tif, row, y, 0), 1);
    }
    // Closing writes the directory with the tags; the file cannot be read back before that.
    TIFFClose(tif);
}

// A JPEG written by Plume with an EXIF block holding only the Orientation tag.
std::vector<std::uint8_t> oriented_jpeg(int width, int height, int orientation) {
    std::vector<std::uint8_t> jpeg = encode_to_memory(testutil::pattern_image(Mode::RGB, width, height), "JPEG");
    // The segment length counts its own 2 bytes, the 6 of the Exif marker and 26 of TIFF data:
    // header 8, entry count 2, one entry 12, next-IFD offset 4. "MM" makes it big-endian. The
    // entry is tag 0x0112, type 3 (SHORT), count 1, and the two-byte value sits at the front of
    // its four-byte field.
    const std::uint8_t exif[] = {0xFF, 0xE1, 0, 2 + 6 + 26,'E', 'x', 'i', 'f', 0, 0,   // APP1
                                 'M', 'M', 0, 42, 0, 0, 0, 8,                          // TIFF header
                                 0, 1,                                                 // one entry
                                 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<std::uint8_t>(orientation), 0, 0,
                                 0, 0, 0, 0};                                          // no next IFD
    // The first two bytes are the JPEG start marker, which has to stay in front; the EXIF segment
    // goes directly after it.
    jpeg.insert(jpeg.begin() + 2, std::begin(exif), std::end(exif));
    return jpeg;
}

// Error output is merged into the returned text and the exit status is dropped, so callers judge
// by the text or the files written. The arguments pass through a shell, hence the quotes around
// paths.
std::string cli(const std::string& args) {
    std::string out;
    testutil::run_command(std::string(QUILLMERE_CLI) + " " + args + " 2>&1", &out);
    return out;
}

}  // namespace

TEST(Orientation, EveryTiffOrientationTurnsUprightAsImageMagickDoes) {
    testutil::TempDir tmp;
    // Values 1 to 8 are the whole range of the tag; 5 to 8 also swap width and height.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string path = tmp.file("o" + std::to_string(orientation) + ".tif");
        write_oriented_tiff(path, orientation);
        ImageFile file = ImageFile::open(path);
        EXPECT_EQ(std::get<std::int64_t>(file.info().at(key::orientation)), orientation);
        const Image up = upright(file.image());
        EXPECT_EQ(up.format(), "TIFF");
        // The tag is reset to 1 along with the turn; left as it was, a later reader would turn the
        // pixels a second time. The other metadata stays.
        EXPECT_EQ(std::get<std::int64_t>(up.info().at(key::orientation)), 1);
        EXPECT_EQ(up.info().at(key::compression), file.image().info().at(key::compression));

        std::string size, rgb;
        ASSERT_EQ(testutil::run_command("convert-im6.q16 '" + path + "' -auto-orient -format '%w %h' info:", &size), 0);
        EXPECT_EQ(size, std::to_string(up.width()) + " " + std::to_string(up.height()));
        // This yields raw interleaved 8-bit RGB without a header, the same layout as the "RGB"
        // image, so sizes and bytes compare directly.
        ASSERT_EQ(testutil::run_command("convert-im6.q16 '" + path + "' -auto-orient -depth 8 rgb:-", &rgb), 0);
        ASSERT_EQ(rgb.size(), up.byte_size());
        // char may be signed, so a byte such as 210 would compare as negative without the cast.
        EXPECT_TRUE(std::equal(rgb.begin(), rgb.end(), up.data(), [](char a, std::uint8_t b) {
            return static_cast<std::uint8_t>(a) == b;
        }));
    }
}

TEST(Orientation, PhotoOnItsSideIsReportedAndTurnedByTheCli) {
    testutil::TempDir tmp;
    const std::string photo = tmp.file("side.jpg");
    // Orientation 6 asks for a quarter turn clockwise, so the stored 40x30 becomes 30x40.
    testutil::write_bytes(photo, oriented_jpeg(40, 30, 6));

    // Loading only reports the tag; the pixels stay as stored until upright() is called.
    const Image stored = load(photo);
    EXPECT_EQ(stored.width(), 40);
    EXPECT_EQ(std::get<std::int64_t>(stored.info().at(key::orientation)), 6);
    const Image up = upright(stored);
    EXPECT_EQ(up.width(), 30);
    EXPECT_EQ(up.height(), 40);
    EXPECT_EQ(up.format(), "JPEG");
    EXPECT_TRUE(up.same_pixels(transpose(stored, Transpose::Rotate90Clockwise)));

    EXPECT_NE(cli("info '" + photo + "'").find("\"orientation\": 6"), std::string::npos);
    cli("convert '" + photo + "' '" + tmp.file("up.png") + "'");
    // The same photo converted with and without the option must differ in shape: 30x40 when
    // turned, 40x30 when kept.
    cli("convert '" + photo + "' '" + tmp.file("kept.png") + "' --keep-orientation");
    ImageFile turned = ImageFile::open(tmp.file("up.png"));
    EXPECT_EQ(turned.width(), 30);
    EXPECT_EQ(turned.height(), 40);
    ImageFile kept = ImageFile::open(tmp.file("kept.png"));
    EXPECT_EQ(kept.width(), 40);
    EXPECT_EQ(kept.height(), 30);

    // Batch mode decodes at reduced scale; a one-sided resize still follows the upright shape.
    std::filesystem::create_directory(tmp.file("batch"));
    cli("convert '" + photo + "' --to png --out-dir '" + tmp.file("batch") + "' --resize 10x");
    ImageFile small = ImageFile::open(tmp.file("batch/side.png"));
    EXPECT_EQ(small.width(), 10);
    // The upright shape is 30x40, so width 10 gives 40 * 10 / 30 = 13.3, hence 13. Working from
    // the stored 40x30 would give about 8.
    EXPECT_EQ(small.height(), 13);

    // Without the tag (or with 1) nothing changes, the format name included.
    testutil::write_bytes(tmp.file("plain.jpg"), encode_to_memory(testutil::pattern_image(Mode::RGB, 8, 4), "JPEG"));
    ImageFile plain = ImageFile::open(tmp.file("plain.jpg"));
    EXPECT_EQ(plain.info().count(key::orientation), 0u);
    // With nothing to turn, upright() returns an image on the same pixel buffer instead of a copy.
    EXPECT_TRUE(upright(plain.image()).shares_pixels_with(plain.image()));
    EXPECT_EQ(upright(plain.image()).format(), "JPEG");
}
