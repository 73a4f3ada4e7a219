// SPDX-License-Identifier: MIT
// Conversions band by band: the same file as decoding the whole picture and saving it, the
// same errors, and nothing written over a good file when the source fails half-way.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "raster/codecs/codec.h"
#include "plume/error.h"
#include "plume/file.h"
#include "raster/row_pipe.h"
#include "test_util.h"

using namespace plume;

namespace {

// Catches only the library's own error type; any other exception goes on and fails the test. When
// nothing is thrown the text returned matches no expected message, so the comparison fails
// readably.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

// Counts the entries directly in the directory, so a leftover temporary file shows up as one too
// many.
std::size_t files_in(const testutil::TempDir& dir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()), {}));
}

void save_jpeg(const Image& image, const std::string& path, int quality = 90) {
    SaveOptions options;
    options.quality = quality;
    save(image, path, options);
}

}  // namespace

TEST(Bands, SameFileAsTheWholePicture) {
    testutil::TempDir dir;
    // Made first because two of the sources below, the plain copy and the progressive one, are
    // derived from it.
    const std::string rgb = dir.file("rgb.jpg");
    save_jpeg(testutil::pattern_image(Mode::RGB, 333, 277), rgb);
    // How to make one source: the function writes a JPEG to the path it is given.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case sources[] = {
        {"colour 4:2:0, sides no multiple of a band", [&](const std::string& p) { std::filesystem::copy_file(rgb, p); }},
        {"grey", [](const std::string& p) { save_jpeg(testutil::pattern_image(Mode::L, 100, 50), p); }},
        {"CMYK, stored inverted", [](const std::string& p) { save_jpeg(testutil::pattern_image(Mode::CMYK, 64, 40), p); }},
        {"one row", [](const std::string& p) { save_jpeg(testutil::pattern_image(Mode::RGB, 700, 1), p); }},
        {"tall and thin", [](const std::string& p) { save_jpeg(testutil::pattern_image(Mode::RGB, 3, 1000), p); }},
        {"progressive", [&](const std::string& p) { testutil::sh("jpegtran -progressive -outfile " + testutil::q(p) + " " + testutil::q(rgb)); }},
        {"camera data and a profile",
         [](const std::string& p) {
             Image image = testutil::pattern_image(Mode::RGB, 120, 90);
             // A profile of 300 identical bytes is enough: the test compares how it is carried
             // over, not its colours.
             image.info()[key::icc_profile] = Bytes(300, 9);
             save_jpeg(image, p);
             testutil::sh("exiftool -q -overwrite_original -Make=Corvid -Model=CX-7 -GPSLatitude=48.85 "
                          "-GPSLatitudeRef=N -XMP-dc:Creator=Tester -XResolution=240 -YResolution=240 "
                          "-ResolutionUnit=inches " + testutil::q(p));
         }},
    };
    SaveOptions lower_quality;
    lower_quality.quality = 70;
    // Different values across and down, so that swapping the two would change the file.
    lower_quality.dpi = RealPair{300, 150};
    for (const Case& source : sources) {
        SCOPED_TRACE(source.name);
        // The case's position in the array makes the name unique. The copying case needs that, as
        // copy_file fails when its target already exists.
        const std::string in = dir.file(std::string("in-") + std::to_string(&source - sources) + ".jpg");
        source.make(in);
        for (const SaveOptions& options : {SaveOptions{}, lower_quality}) {
            // Opened anew for each set of options, so no run starts from a file already read
            // through.
            ImageFile file = ImageFile::open(in);
            ASSERT_TRUE(file.can_save_in_bands(dir.file("bands.jpg"), options));
            file.save_in_bands(dir.file("bands.jpg"), file.info(), options);
            save(load(in), dir.file("whole.jpg"), options);
            // Byte equality covers the metadata and the headers as well as the coded pixels.
            EXPECT_EQ(testutil::read_bytes(dir.file("bands.jpg")), testutil::read_bytes(dir.file("whole.jpg")));
            EXPECT_FALSE(file.can_save_in_bands(dir.file("x.png"), options)) << "PNG needs the whole picture";
        }
    }
}

// Two kinds of failure are aimed at the same existing target, which is compared at the end, after
// both.
TEST(Bands, ASourceThatFailsHalfWayLeavesTheTargetAlone) {
    testutil::TempDir dir;
    const std::string good = dir.file("good.jpg");
    save_jpeg(testutil::pattern_image(Mode::RGB, 640, 480, 5), good, 95);
    const std::vector<std::uint8_t> bytes = testutil::read_bytes(good);
    ASSERT_GE(bytes.size(), 64u << 10) << "big enough to be mapped";
    const std::string target = dir.file("target.jpg");
    testutil::write_bytes(target, {'k', 'e', 'e', 'p'});

    // Data that stops in the middle of the scan.
    const std::string cut = dir.file("cut.jpg");
    // Three fifths of the file keeps the headers, so opening succeeds and the failure comes only
    // once rows are being decoded.
    testutil::write_bytes(cut, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() * 3 / 5));
    ImageFile cut_file = ImageFile::open(cut);
    EXPECT_EQ(error_of([&] { cut_file.save_in_bands(target, cut_file.info(), {}); }), "JPEG data ends early");

    // A file that becomes shorter once opened: its missing pages read as zeros.
    const std::string shrinking = dir.file("shrinking.jpg");
    std::filesystem::copy_file(good, shrinking);
    ImageFile file = ImageFile::open(shrinking);
    // Done after the open, so the size seen then no longer holds: at least 64 KiB shrinks to 4000
    // bytes.
    std::filesystem::resize_file(shrinking, 4000);
    EXPECT_EQ(error_of([&] { file.save_in_bands(target, file.info(), {}); }),
              "\"shrinking.jpg\" became shorter while it was being read");

    EXPECT_EQ(testutil::read_bytes(target), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    // The four are good.jpg, target.jpg, cut.jpg and shrinking.jpg.
    EXPECT_EQ(files_in(dir), 4u) << "no temporary file left behind";
}

// The encoder side throws while the decoding may still have rows to hand over. pipe_rows must then
// return with that error, not wait for ever on a thread that nobody takes rows from.
TEST(Bands, AnEncoderThatFailsStopsTheDecodingThread) {
    testutil::TempDir dir;
    const std::string path = dir.file("tall.jpg");
    save_jpeg(testutil::pattern_image(Mode::L, 64, 4000), path);  // many more rows than the bands hold
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(testutil::read_bytes(path));
    // Fails before the first row is taken, after a first small batch, and well into the picture,
    // when the bands have been refilled many times.
    for (const int rows_taken : {0, 8, 3000}) {
        SCOPED_TRACE(rows_taken);
        // A new decoder each round, since the one before has been started and stopped part-way;
        // the bytes are shared between them.
        std::unique_ptr<Decoder> decoder = open_jpeg(bytes);
        decoder->start_rows();
        const std::string error = error_of([&] {
            detail::pipe_rows(*decoder, [rows_taken](RowFeed& feed) {
                const std::uint8_t* rows[16];
                // Up to 16 rows are asked for at a time, so the count may pass rows_taken: with 8,
                // a single call can already bring 16.
                for (int taken = 0; taken < rows_taken;) taken += feed.next(rows, 16);
                throw Error("disk full");
            });
        });
        EXPECT_EQ(error, "disk full");
    }
}

TEST(Bands, CliUsesBandsOnlyWhereNoPixelChanges) {
    testutil::TempDir dir;
    const std::string photo = dir.file("photo.jpg");
    save_jpeg(testutil::pattern_image(Mode::RGB, 90, 60), photo);
    // The # makes exiftool take 6 as the raw tag value, which means a quarter turn clockwise for
    // display.
    testutil::sh("exiftool -q -overwrite_original -Orientation#=6 -Make=Corvid " + testutil::q(photo));
    const std::string cli = QUILLMERE_CLI;

    // Turned upright by its tag: the whole picture.
    testutil::sh(cli + " convert " + testutil::q(photo) + " " + testutil::q(dir.file("upright.jpg")));
    // The stored picture is 90 by 60, so a width of 60 shows that the turn was applied to the
    // pixels.
    EXPECT_EQ(ImageFile::open(dir.file("upright.jpg")).width(), 60);

    // Kept as stored, camera data stripped: band by band, the file the whole picture gives.
    testutil::sh(cli + " convert " + testutil::q(photo) + " " + testutil::q(dir.file("kept.jpg")) +
                 " --keep-orientation --strip --quality 80");
    // Rebuilds by hand what the command line was asked for: pixels as stored, no camera data,
    // quality 80.
    Image whole = load(photo);
    whole.info().erase(key::exif);
    SaveOptions options;
    options.quality = 80;
    // Read after the camera data is erased, so the density passed on is the one the remaining info
    // gives.
    options.dpi = get_dpi(whole.info());
    save(whole, dir.file("whole.jpg"), options);
    EXPECT_EQ(testutil::read_bytes(dir.file("kept.jpg")), testutil::read_bytes(dir.file("whole.jpg")));
}
