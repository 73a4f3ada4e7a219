// SPDX-License-Identifier: MIT
// quillmere-cli and camera data: kept by convert, removed by --strip, listed by info.
#include <gtest/gtest.h>

#include <string>

#include "plume/file.h"
#include "test_util.h"

using namespace plume;

namespace {

// Runs the built tool through the shell and checks what becomes of camera data. The tests build a
// photo with known facts in a temporary folder, run convert or info on it, and read the result
// back with exiftool, an independent reader, or with plume itself. The cli helper folds standard
// error into the returned text, so warnings can be searched like any other output, and hands back
// the exit status when asked for it. Tests that need exiftool skip themselves without it.
std::string cli(const std::string& args, int* status = nullptr) {
    std::string out;
    const int s = testutil::run_command(std::string(QUILLMERE_CLI) + " " + args + " 2>&1", &out);
    if (status) *status = s;
    return out;
}

// Prints one "Tag: value" line for each tag found and nothing for a missing one, so a removed tag
// shows as absent text. With -n the latitude stays the decimal 48.8566 instead of degrees and
// minutes.
std::string exiftool(const std::string& path) {
    std::string out;
    testutil::run_command("exiftool -n -S -Make -Model -GPSLatitude -XMP-dc:Creator '" + path + "'", &out);
    return out;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// A JPEG with camera facts, a GPS position, an XMP creator and (written by us) an ICC profile.
std::string camera_photo(const testutil::TempDir& dir) {
    Image img = testutil::pattern_image(Mode::RGB, 48, 32);
    // Has to be set before the save, since plume writes the profile itself; exiftool then adds the
    // other tags to the finished file. The tests look for the key, not at these bytes.
    img.info()[key::icc_profile] = Bytes(200, 7);
    const std::string path = dir.file("photo.jpg");
    save(img, path);
    const std::string command =
        "exiftool -q -overwrite_original -Make='Corvid Optics' -Model='CX-7' -DateTimeOriginal='2024:05:01 10:20:30'"
        " -ExposureTime=0.004 -FNumber=2.8 -GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.3522"
        " -GPSLongitudeRef=E -XMP-dc:Creator='A. Tester' '" + path + "'";
    // EXPECT, because ASSERT returns without a value and so does not compile in a function that
    // returns a string.
    EXPECT_EQ(testutil::run_command(command), 0);
    return path;
}

bool has_exiftool() { return testutil::run_command("exiftool -ver >/dev/null 2>&1") == 0; }

}  // namespace

TEST(CliMetadata, ConvertKeepsCameraDataAndStripRemovesIt) {
    if (!has_exiftool()) GTEST_SKIP() << "exiftool not installed";
    testutil::TempDir dir;
    const std::string photo = camera_photo(dir);
    int status = 0;

    // The resize makes 24x16 new pixels and the target is another format, so the tags have to be
    // carried over deliberately; they cannot survive by copying the file.
    cli("convert '" + photo + "' '" + dir.file("kept.webp") + "' --resize 24x", &status);
    ASSERT_EQ(status, 0);
    const std::string kept = exiftool(dir.file("kept.webp"));
    EXPECT_TRUE(contains(kept, "Model: CX-7")) << kept;
    EXPECT_TRUE(contains(kept, "GPSLatitude: 48.8566")) << kept;
    EXPECT_TRUE(contains(kept, "Creator: A. Tester")) << kept;

    // Batch mode goes through the same steps.
    cli("convert '" + photo + "' --to tif --out-dir '" + dir.file("stripped") + "' --strip", &status);
    ASSERT_EQ(status, 0);
    const std::string stripped_path = dir.file("stripped/photo.tif");
    const std::string stripped = exiftool(stripped_path);
    // Tag names are searched, not values, so a tag left behind with an emptied value would fail
    // too.
    EXPECT_FALSE(contains(stripped, "Make")) << stripped;
    EXPECT_FALSE(contains(stripped, "GPS")) << stripped;
    EXPECT_FALSE(contains(stripped, "Creator")) << stripped;
    EXPECT_TRUE(load(stripped_path).info().contains(key::icc_profile)) << "--strip keeps the ICC profile";

    cli("convert '" + photo + "' '" + dir.file("bare.jpg") + "' --strip --strip-icc", &status);
    ASSERT_EQ(status, 0);
    const Image bare = load(dir.file("bare.jpg"));
    EXPECT_FALSE(bare.info().contains(key::icc_profile));
    EXPECT_FALSE(bare.info().contains(key::exif));
}

TEST(CliMetadata, InfoListsTheCameraFacts) {
    if (!has_exiftool()) GTEST_SKIP() << "exiftool not installed";
    testutil::TempDir dir;
    const std::string out = cli("info '" + camera_photo(dir) + "'");
    // The two raw strings join into one, which pins the order of the entries as well. The exposure
    // of 0.004 s has to appear as 1/250 s, and the position as a bare true.
    EXPECT_TRUE(contains(out, R"("camera": {"make": "Corvid Optics", "model": "CX-7", )"
                              R"("date_taken": "2024:05:01 10:20:30", "exposure": "1/250 s", "f_number": "f/2.8", )"
                              R"("gps": true})"))
        << out;
    // A picture without EXIF has no camera entry.
    save(testutil::pattern_image(Mode::RGB, 8, 8), dir.file("plain.png"));
    EXPECT_FALSE(contains(cli("info '" + dir.file("plain.png") + "'"), "camera"));
}

// An EXIF directory pointer that leads back to the first directory: that directory is skipped,
// one line says so (not one when read and another when written), and Make is kept.
TEST(CliMetadata, MalformedExifIsSkippedWithOneWarningAndTheRestKept) {
    if (!has_exiftool()) GTEST_SKIP() << "exiftool not installed";
    testutil::TempDir dir;
    save(testutil::pattern_image(Mode::RGB, 8, 6), dir.file("plain.jpg"));
    std::vector<std::uint8_t> jpeg = testutil::read_bytes(dir.file("plain.jpg"));
    // The segment length counts its own 2 bytes, the 6 of the Exif mark and 38 of TIFF data: 8
    // header, 2 entry count, two entries of 12, and 4 for the next directory. The sum, 46, fits
    // the low byte. The second entry's value, 8, is the offset of the first directory itself,
    // which closes the loop.
    const std::vector<std::uint8_t> app1 = {0xFF, 0xE1, 0, 2 + 6 + 38, 'E', 'x', 'i', 'f', 0, 0,
                                            'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0,
                                            0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'K', 'z', '1', 0,  // Make, in the entry
                                            0x69, 0x87, 4, 0, 1, 0, 0, 0, 8, 0, 0, 0,        // EXIF directory: the first
                                            0, 0, 0, 0};
    // Goes in right after the 2-byte start-of-image marker, ahead of the other segments.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    testutil::write_bytes(dir.file("hostile.jpg"), jpeg);
    int status = 0;
    const std::string out = cli("convert '" + dir.file("hostile.jpg") + "' '" + dir.file("out.tif") + "'", &status);
    EXPECT_EQ(status, 0) << out;
    const std::string line = "plume: EXIF data partly skipped: the EXIF directory loops back to a directory read before\n";
    EXPECT_TRUE(contains(out, line)) << out;
    int lines = 0;
    // Counts by the shorter prefix, so a second EXIF message with different wording would be
    // caught as well.
    for (auto at = out.find("plume: EXIF"); at != std::string::npos; at = out.find("plume: EXIF", at + 1)) ++lines;
    EXPECT_EQ(lines, 1) << out;
    EXPECT_EQ(load(dir.file("out.tif")).width(), 8);
    EXPECT_TRUE(contains(exiftool(dir.file("out.tif")), "Make: Kz1")) << exiftool(dir.file("out.tif"));
}
