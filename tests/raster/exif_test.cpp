// SPDX-License-Identifier: MIT
// Camera data (EXIF, XMP) read from and written to JPEG, PNG, WebP and TIFF, checked with
// exiftool as the independent reader; damaged blocks never stop a picture.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "raster/codecs/exif.h"
#include "plume/exif.h"
#include "plume/file.h"
#include "plume/ops.h"
#include "exif_fixture.h"
#include "test_util.h"

using namespace plume;

namespace {

// Tags exiftool reports for a file (-n: numbers as stored), tag name to value.
std::map<std::string, std::string> exiftool(const std::string& path, const std::string& tags) {
    std::string out;
    testutil::run_command("exiftool -n -S " + tags + " '" + path + "'", &out);
    std::map<std::string, std::string> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": ");
        if (colon != std::string::npos) found[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return found;
}

// The same for several files at once: one map per file, in the order given.
std::vector<std::map<std::string, std::string>> exiftool(const std::vector<std::string>& paths, const std::string& tags) {
    std::string command = "exiftool -n -S " + tags;
    for (const std::string& p : paths) command += " '" + p + "'";
    std::string out;
    testutil::run_command(command, &out);
    std::vector<std::map<std::string, std::string>> found;  // exiftool heads each file with "======== path"
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const bool head = line.rfind("======== ", 0) == 0;
        if (head || found.empty()) found.emplace_back();
        const auto colon = line.find(": ");
        if (!head && colon != std::string::npos) found.back()[line.substr(0, colon)] = line.substr(colon + 2);
    }
    found.resize(paths.size());
    return found;
}

bool has_exiftool() { return testutil::run_command("exiftool -ver >/dev/null 2>&1") == 0; }

// A 64x48 JPEG as a camera writes it, stored turned (Orientation 6), with GPS, a thumbnail
// and an XMP packet, in the byte order given ("MM" or "II").
std::string camera_photo(const testutil::TempDir& dir, const std::string& order) {
    const std::string path = dir.file("camera-" + order + ".jpg");
    save(testutil::pattern_image(Mode::RGB, 64, 48), path);
    save(testutil::pattern_image(Mode::RGB, 16, 12, 7), dir.file("thumb.jpg"));
    const std::string command =
        "exiftool -q -overwrite_original -ExifByteOrder=" + order +
        " -Make='Corvid Optics' -Model='CX-7' -DateTimeOriginal='2024:05:01 10:20:30'"
        " -ExposureTime=0.004 -FNumber=2.8 -ISO=200 -Copyright='(c) A. Tester'"
        " -GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.3522 -GPSLongitudeRef=E"
        " -Orientation#=6 -ExifImageWidth=64 -ExifImageHeight=48 '-ThumbnailImage<=" + dir.file("thumb.jpg") +
        "' -XMP-dc:Creator='A. Tester' -XMP-tiff:Orientation#=6 '" + path + "'";
    EXPECT_EQ(testutil::run_command(command), 0) << command;
    return path;
}

// A TIFF structure with the given entries (tag, type, count, value bytes in the order
// given), values that do not fit in an entry placed after the directory.
struct RawEntry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> value;
};
std::vector<std::uint8_t> tiff_structure(bool little, const std::vector<RawEntry>& entries,
                                         const std::vector<std::uint8_t>& tail = {}) {
    std::vector<std::uint8_t> b;
    const auto put = [&b, little](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * (little ? i : bytes - 1 - i))));
    };
    b = little ? std::vector<std::uint8_t>{'I', 'I'} : std::vector<std::uint8_t>{'M', 'M'};
    put(42, 2);
    put(8, 4);
    put(static_cast<std::uint32_t>(entries.size()), 2);
    std::size_t extra_at = 8 + 2 + 12 * entries.size() + 4;
    std::vector<std::uint8_t> extra;
    for (const RawEntry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        if (e.value.size() <= 4) {
            for (std::size_t i = 0; i < 4; ++i) b.push_back(i < e.value.size() ? e.value[i] : 0);
        } else {
            put(static_cast<std::uint32_t>(extra_at + extra.size()), 4);
            extra.insert(extra.end(), e.value.begin(), e.value.end());
        }
    }
    put(0, 4);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// A number as `bytes` bytes in the byte order given.
std::vector<std::uint8_t> number(std::uint32_t v, int bytes, bool little) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * (little ? i : bytes - 1 - i))));
    return out;
}

// A small JPEG with an APP1 EXIF marker holding the block as given, unchecked.
std::vector<std::uint8_t> jpeg_with_exif(const std::vector<std::uint8_t>& block, int width = 8, int height = 6) {
    std::vector<std::uint8_t> jpeg = encode_to_memory(testutil::pattern_image(Mode::RGB, width, height), "JPEG");
    const std::size_t length = 2 + 6 + block.size();
    std::vector<std::uint8_t> app1 = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                                      static_cast<std::uint8_t>(length), 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), block.begin(), block.end());
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

const char* const kTargets[] = {"jpg", "png", "webp", "tif"};

}  // namespace

// The whole road: a camera photo turned upright and cropped, written in each format that can
// hold camera data, read back by exiftool.
TEST(Exif, CameraDataSurvivesUprightCropAndEveryWriter) {
    if (!has_exiftool()) GTEST_SKIP() << "exiftool not installed";
    testutil::TempDir dir;
    for (const std::string order : {"MM", "II"}) {
        const Image photo = load(camera_photo(dir, order));
        ASSERT_EQ(std::get<std::int64_t>(photo.info().at(key::orientation)), 6) << order;
        ASSERT_TRUE(photo.info().contains(key::xmp)) << order;
        const Image upright_photo = upright(photo);  // 48x64
        const Image cropped = crop(upright_photo, {4, 6, 44, 36});  // 40x30
        for (const std::string ext : kTargets) {
            SCOPED_TRACE(order + " -> " + ext);
            const std::string out = dir.file("out-" + order + "." + ext);
            save(cropped, out);
            auto tags = exiftool(out, "-Make -Model -DateTimeOriginal -Copyright -GPSLatitude -GPSLongitude "
                                      "-IFD0:Orientation -ExifImageWidth -ExifImageHeight -ThumbnailLength "
                                      "-XMP-dc:Creator -XMP-tiff:Orientation");
            EXPECT_EQ(tags["Make"], "Corvid Optics");
            EXPECT_EQ(tags["Model"], "CX-7");
            EXPECT_EQ(tags["DateTimeOriginal"], "2024:05:01 10:20:30");
            EXPECT_EQ(tags["Copyright"], "(c) A. Tester");
            EXPECT_NEAR(std::stod(tags["GPSLatitude"] + "0"), 48.8566, 1e-4);
            EXPECT_NEAR(std::stod(tags["GPSLongitude"] + "0"), 2.3522, 1e-4);
            EXPECT_EQ(tags["Orientation"], "1");
            EXPECT_EQ(tags["ExifImageWidth"], "40");
            EXPECT_EQ(tags["ExifImageHeight"], "30");
            EXPECT_FALSE(tags.contains("ThumbnailLength")) << "a thumbnail of the uncropped photo";
            EXPECT_EQ(tags["Creator"], "A. Tester");
            // Our own reader agrees: the picture is upright as stored.
            const Image back = load(out);
            EXPECT_EQ(std::get<std::int64_t>(back.info().at(key::orientation)), 1);
            const auto facts = exif_facts(std::get<Bytes>(back.info().at(key::exif)));
            ASSERT_TRUE(facts);
            EXPECT_EQ(facts->model, "CX-7");
            EXPECT_TRUE(facts->has_gps);
        }
    }
}

TEST(Exif, FactsOfACameraBlock) {
    if (!has_exiftool()) GTEST_SKIP() << "exiftool not installed";
    testutil::TempDir dir;
    const auto facts = exif_facts(std::get<Bytes>(load(camera_photo(dir, "II")).info().at(key::exif)));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->make, "Corvid Optics");
    EXPECT_EQ(facts->date_taken, "2024:05:01 10:20:30");
    EXPECT_EQ(facts->exposure, "1/250 s");
    EXPECT_EQ(facts->f_number, "f/2.8");
    EXPECT_EQ(facts->iso, 200);
    EXPECT_TRUE(facts->has_gps);
}

// Cameras that store Orientation as a 32-bit number: accepted as LONG or SLONG (one value) in
// either byte order, in JPEG and in TIFF.
TEST(Exif, OrientationStoredAsShortLongOrSlong) {
    const struct {
        const char* name;
        std::uint16_t type;
        std::uint32_t count;
        int bytes;
        bool accepted;
    } cases[] = {
        {"SHORT", 3, 1, 2, true},  {"LONG", 4, 1, 4, true},   {"SLONG", 9, 1, 4, true},
        {"two LONGs", 4, 2, 4, false}, {"RATIONAL", 5, 1, 4, false},
    };
    testutil::TempDir dir;
    for (const bool little : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (little ? " II" : " MM"));
            std::vector<std::uint8_t> value = number(6, c.bytes, little);
            for (std::uint32_t i = 1; i < c.count; ++i) {
                const auto more = number(6, c.bytes, little);
                value.insert(value.end(), more.begin(), more.end());
            }
            if (c.type == 5) value = {0, 0, 0, 6, 0, 0, 0, 1};
            const RawEntry orientation{0x0112, c.type, c.count, value};

            // JPEG: the tag inside an EXIF block.
            const Image jpeg = decode_from_memory(jpeg_with_exif(tiff_structure(little, {orientation}), 8, 6), "JPEG");
            EXPECT_EQ(jpeg.info().contains(key::orientation), c.accepted);
            EXPECT_EQ(upright(jpeg).width(), c.accepted ? 6 : 8);

            // TIFF: the tag in the page's own directory of a 2x1 grey picture.
            const auto u16 = [little](std::uint32_t v) { return number(v, 2, little); };
            const std::size_t pixels_at = 8 + 2 + 12 * 9 + 4 + (value.size() > 4 ? value.size() : 0);
            std::vector<RawEntry> entries = {
                {256, 3, 1, u16(2)}, {257, 3, 1, u16(1)}, {258, 3, 1, u16(8)}, {259, 3, 1, u16(1)},
                {262, 3, 1, u16(1)}, {273, 4, 1, number(static_cast<std::uint32_t>(pixels_at), 4, little)},
                orientation,         {278, 3, 1, u16(1)}, {279, 4, 1, number(2, 4, little)},
            };
            const std::string path = dir.file("oriented.tif");
            testutil::write_bytes(path, tiff_structure(little, entries, {10, 200}));
            const Image tiff = load(path);
            EXPECT_EQ(tiff.info().contains(key::orientation), c.accepted);
            EXPECT_EQ(upright(tiff).width(), c.accepted ? 1 : 2);
        }
    }
}

// The one reader of the tag, on a block and on the metadata map, and the mark a decoder
// that turns pictures itself leaves on the block.
TEST(Exif, OrientationOfABlockAndOfTheMap) {
    const struct {
        const char* name;
        std::uint16_t type;
        std::uint32_t count;
        std::uint32_t value;
        int bytes;
        std::optional<int> expected;
    } cases[] = {
        {"SHORT 6", 3, 1, 6, 2, 6},      {"LONG 3", 4, 1, 3, 4, 3},         {"SLONG 8", 9, 1, 8, 4, 8},
        {"SHORT 1", 3, 1, 1, 2, 1},      {"SHORT 0", 3, 1, 0, 2, {}},       {"SHORT 9", 3, 1, 9, 2, {}},
        {"SLONG -6", 9, 1, 0xFFFFFFFA, 4, {}}, {"two SHORTs", 3, 2, 6, 2, {}}, {"BYTE 6", 1, 1, 6, 1, {}},
    };
    for (const bool little : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (little ? " II" : " MM"));
            const Bytes make = {'C', 'o', 'r', 'v', 'i', 'd', 0};
            Bytes block = tiff_structure(little, {{0x010F, 2, 7, make}, {0x0112, c.type, c.count, number(c.value, c.bytes, little)}});
            EXPECT_EQ(exif_orientation(block), c.expected);
            Bytes prefixed = {'E', 'x', 'i', 'f', 0, 0};
            prefixed.insert(prefixed.end(), block.begin(), block.end());
            EXPECT_EQ(exif_orientation(prefixed), c.expected);
            // Upright whatever it said, as the writers store it; a malformed entry stays.
            mark_exif_upright(block);
            EXPECT_EQ(exif_orientation(block), c.count == 1 ? std::optional<int>(1) : std::nullopt);
            EXPECT_EQ(exif_facts(block).value_or(ExifFacts{}).make, "Corvid");  // the rest untouched
        }
        const Bytes untagged = tiff_structure(little, {{0x010F, 2, 4, {'A', 'b', 'c', 0}}});
        EXPECT_EQ(exif_orientation(untagged), std::nullopt);
        Bytes marked = untagged;
        mark_exif_upright(marked);
        EXPECT_EQ(marked, untagged);
    }
    EXPECT_EQ(exif_orientation(Bytes{}), std::nullopt);
    EXPECT_EQ(exif_orientation(Bytes{'I', 'I', 42, 0, 0xF0, 0, 0, 0}), std::nullopt);  // first directory past the end

    // The map: what decoders put there, 1 for anything else.
    const struct {
        std::optional<MetaValue> value;
        int expected;
    } in_map[] = {{std::nullopt, 1}, {MetaValue{std::int64_t{6}}, 6}, {MetaValue{std::int64_t{8}}, 8},
                  {MetaValue{std::int64_t{0}}, 1}, {MetaValue{std::int64_t{9}}, 1}, {MetaValue{6.0}, 1},
                  {MetaValue{std::string("6")}, 1}};
    for (const auto& c : in_map) {
        Metadata info;
        if (c.value) info[key::orientation] = *c.value;
        EXPECT_EQ(orientation_of(info), c.expected);
    }
}

// Damaged and hostile blocks are dropped; the picture opens and saves in every format.
TEST(Exif, DamagedBlocksNeverStopAPicture) {
    const bool little = true;
    const auto u32 = [](std::uint32_t v) { return number(v, 4, true); };
    const struct {
        const char* name;
        std::vector<std::uint8_t> block;
    } cases[] = {
        {"not a TIFF structure", {'n', 'o', 't', ' ', 'e', 'x', 'i', 'f', 0, 0}},
        {"first directory past the end", {'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0}},
        {"value offset past the end", tiff_structure(little, {{0x010F, 2, 20, u32(0x7FFFFFF0)}})},
        {"value count past the end", tiff_structure(little, {{0x010F, 2, 0x40000000, u32(26)}})},
        {"EXIF directory loops to the first", tiff_structure(little, {{0x8769, 4, 1, u32(8)}})},
        {"directory claims 65535 entries", {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 1, 1, 2, 0}},
    };
    testutil::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read from a file: the picture opens without the block.
        const Image read = decode_from_memory(jpeg_with_exif(c.block), "JPEG");
        EXPECT_EQ(read.width(), 8);
        EXPECT_FALSE(read.info().contains(key::exif));
        // Handed to a writer: the picture is written without it.
        Image held = testutil::pattern_image(Mode::RGB, 8, 6);
        held.info()[key::exif] = c.block;
        for (const std::string ext : kTargets) {
            const std::string out = dir.file(std::string("hostile.") + ext);
            ASSERT_NO_THROW(save(held, out)) << ext;
            const Image back = load(out);
            EXPECT_EQ(back.width(), 8) << ext;
            EXPECT_FALSE(back.info().contains(key::exif)) << ext;
        }
    }
}

namespace {

// A camera's block, in one byte order: Make and Model; ExposureTime 311/10000, ISO,
// DateTimeOriginal and a maker note (a directory whose offsets count from the start of the
// block) in the EXIF directory; a position in the GPS directory. Each case changes one thing.
struct CameraCase {
    const char* name;
    std::vector<std::uint16_t> iso = {200};
    bool iso_first = false;          // ISO in the first directory, as some cameras store it
    std::uint16_t exif_type = 4;     // the EXIF directory pointer's type and count
    std::uint32_t exif_count = 1;
    std::uint32_t gps_count = 1;     // the GPS directory pointer's count
    bool bad_value = false;          // an EXIF entry whose value lies past the end of the block
    const char* skipped = "";        // what the line on stderr says was skipped ("": no line)
};

std::vector<std::uint8_t> camera_block(bool little, const CameraCase& c) {
    const exif_fixture::Writer w(little);
    std::vector<exif_fixture::Tag> exif = {w.rationals(0x829A, {{311, 10000}})};
    if (!c.iso_first) exif.push_back(w.shorts(0x8827, c.iso));
    exif.push_back(w.ascii(0x9003, "2024:05:01 10:20:30"));
    if (c.bad_value) exif.push_back(w.past_the_end(0x9286, 7, 64));
    exif.push_back(w.maker_note({w.ascii(0x0006, "IMG:PowerShot JPEG"), w.ascii(0x0009, "A. Tester")}));
    const std::vector<exif_fixture::Tag> gps = {
        w.ascii(0x0001, "N"), w.rationals(0x0002, {{48, 1}, {51, 1}, {2376, 100}}),
        w.ascii(0x0003, "E"), w.rationals(0x0004, {{2, 1}, {21, 1}, {792, 100}})};
    std::vector<exif_fixture::Tag> ifd0 = {w.ascii(0x010F, "Canon"), w.ascii(0x0110, "CX-7"),
                                           w.pointer(0x8769, exif, c.exif_type, c.exif_count),
                                           w.pointer(0x8825, gps, 4, c.gps_count)};
    if (c.iso_first) ifd0.push_back(w.shorts(0x8827, c.iso));
    return w.block(ifd0);
}

}  // namespace

// Camera blocks with one odd or malformed entry: what cannot be read is skipped (and what only
// it reaches), said in one line on stderr when read, and the rest reaches every writer tag for
// tag, rationals exact and the maker note readable, as exiftool reads them back.
TEST(Exif, CameraBlocksKeepWhatCanBeReadInEveryWriter) {
    if (!has_exiftool()) GTEST_SKIP() << "exiftool not installed";
    const CameraCase cases[] = {
        {.name = "a whole block"},
        {.name = "ISO with two values", .iso = {200, 400}},
        {.name = "ISO in the first directory", .iso_first = true},
        {.name = "EXIF pointer stored as SHORT", .exif_type = 3},
        {.name = "EXIF pointer stored as ASCII", .exif_type = 2, .exif_count = 4,
         .skipped = "the EXIF directory pointer is malformed"},
        {.name = "empty GPS pointer", .gps_count = 0, .skipped = "the GPS directory pointer is malformed"},
        {.name = "a value past the end", .bad_value = true,
         .skipped = "tag 0x9286 of the EXIF directory points past the end of the block"},
    };
    testutil::TempDir dir;
    for (const auto& c : cases) {
        for (const bool little : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (little ? " II" : " MM"));
            testing::internal::CaptureStderr();
            const Image photo = decode_from_memory(jpeg_with_exif(camera_block(little, c)), "JPEG");
            const std::string read_line = testing::internal::GetCapturedStderr();
            EXPECT_EQ(read_line, *c.skipped ? std::string("plume: EXIF data partly skipped: ") + c.skipped + "\n" : "");

            std::vector<std::string> outputs;
            testing::internal::CaptureStderr();
            for (const std::string ext : kTargets) {
                outputs.push_back(dir.file(std::string("camera-") + (little ? "II." : "MM.") + ext));
                save(photo, outputs.back());
            }
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "said once, when read";

            const bool exif_kept = c.exif_type != 2;
            const std::string iso = c.iso.size() == 2 ? "200 400" : "200";
            const auto found = exiftool(outputs, "-Make -Model -DateTimeOriginal -ISO -ExposureTime -GPSLatitude "
                                                 "-GPSLongitude -OwnerName -Warning");
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                SCOPED_TRACE(kTargets[i]);
                auto tags = found[i];
                EXPECT_EQ(tags["Make"], "Canon");
                EXPECT_EQ(tags["Model"], "CX-7");
                EXPECT_EQ(tags["DateTimeOriginal"], exif_kept ? "2024:05:01 10:20:30" : "");
                EXPECT_EQ(tags["ExposureTime"], exif_kept ? "0.0311" : "");  // 311/10000, not a float's neighbour
                EXPECT_EQ(tags["ISO"], exif_kept || c.iso_first ? iso : "");
                EXPECT_EQ(tags["OwnerName"], exif_kept ? "A. Tester" : "") << "the maker note";
                if (c.gps_count == 1) {
                    EXPECT_NEAR(std::stod(tags["GPSLatitude"] + "0"), 48.8566, 1e-9);
                    EXPECT_NEAR(std::stod(tags["GPSLongitude"] + "0"), 2.3522, 1e-9);
                } else {
                    EXPECT_FALSE(tags.contains("GPSLatitude"));
                }
                EXPECT_EQ(tags["Warning"], "");
            }
        }
    }
}
