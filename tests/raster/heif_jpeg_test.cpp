// SPDX-License-Identifier: MIT
// HEIC to JPEG from the stored YCbCr planes: the JPEG matches the one made through RGB (size,
// metadata, pixels within rounding), also for grids turned and mirrored as phones mark photos
// taken upright, and pictures the planes cannot stand for exactly (colour at full resolution,
// a step in between) still go through RGB, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plume/batch/convert_file.h"
#include "plume/error.h"
#include "plume/exif.h"
#include "plume/file.h"
#include "plume/metadata.h"
#include "plume/ops.h"
#include "test_util.h"

using namespace plume;
using testutil::q;
using testutil::sh;

namespace {

double psnr(const Image& a, const Image& b) {
    double sum = 0;
    std::size_t n = 0;
    for (int y = 0; y < a.height(); ++y) {
        const std::uint8_t* p = a.row(y);
        const std::uint8_t* r = b.row(y);
        for (std::size_t i = 0; i < a.row_bytes(); ++i, ++n) sum += (p[i] - r[i]) * (p[i] - r[i]);
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

// A photo-like picture: smooth shading with fine detail, as phones store them.
std::string photo_png(const testutil::TempDir& tmp, int width, int height) {
    const std::string path = tmp.file("photo-" + std::to_string(width) + "x" + std::to_string(height) + ".png");
    sh("convert-im6.q16 -seed 3 -size " + std::to_string(width) + "x" + std::to_string(height) +
       " plasma:fractal -depth 8 " + q(path));
    return path;
}

std::string heic(const testutil::TempDir& tmp, const std::string& png, const std::string& name, const std::string& flags) {
    const std::string out = tmp.file(name);
    sh("heif-enc -q 80 " + flags + " " + q(png) + " -o " + q(out) + " >/dev/null");
    return out;
}

batch::Settings quality90() {
    batch::Settings settings;
    settings.options.quality = 90;
    return settings;
}

// The JPEG the whole-picture path makes: the RGB decode, encoded.
std::string through_rgb(const testutil::TempDir& tmp, const std::string& in, const batch::Settings& settings) {
    const std::string out = tmp.file("rgb.jpg");
    ImageFile file = ImageFile::open(in);
    Image image = file.image();
    SaveOptions options = settings.options;
    save(image, out, options);
    return out;
}

// Writes out with the plane path and with the RGB path and compares the two JPEGs: the same
// size and metadata, whether the bytes differ (the planes were taken; not asked where flat
// colours make both the same), and the PSNR between them, which it returns.
double compare_with_rgb_path(const testutil::TempDir& tmp, const std::string& file, std::optional<bool> planes) {
    const batch::Settings settings = quality90();
    const std::string out = tmp.file("planes.jpg");
    batch::convert_file(file, out, settings);
    const std::string rgb = through_rgb(tmp, file, settings);
    const std::vector<std::uint8_t> made = testutil::read_bytes(out), reference = testutil::read_bytes(rgb);
    if (planes) {
        EXPECT_EQ(made != reference, *planes);
    }
    ImageFile made_file = ImageFile::open(out), reference_file = ImageFile::open(rgb);
    EXPECT_EQ(made_file.width(), reference_file.width());
    EXPECT_EQ(made_file.height(), reference_file.height());
    const Metadata made_info = made_file.info(), reference_info = reference_file.info();
    for (const char* key : {key::icc_profile, key::exif, key::xmp, key::dpi, key::quality, key::orientation}) {
        EXPECT_EQ(made_info.count(key), reference_info.count(key)) << key;
        if (made_info.count(key)) {
            EXPECT_TRUE(made_info.at(key) == reference_info.at(key)) << key;
        }
    }
    // An independent reader sees the same picture.
    sh("djpeg -outfile /dev/null " + q(out));
    if (made_file.width() != reference_file.width() || made_file.height() != reference_file.height()) return 0;
    return psnr(made_file.image(), reference_file.image());
}

// A grid as phones store their photos (tiles of 64 x 64 here, the right and bottom ones
// cropped), made by bench/grid_heic.py from tiles heif-enc wrote; flags are its --irot and
// --imir options.
class PhoneGrid {
public:
    PhoneGrid(const testutil::TempDir& tmp, int width, int height) : tmp_(tmp), width_(width), height_(height) {
        columns_ = (width + 63) / 64;
        rows_ = (height + 63) / 64;
        const std::string png = photo_png(tmp, width, height);
        const std::string dir = tmp.file("tiles-" + std::to_string(width) + "x" + std::to_string(height));
        std::filesystem::create_directory(dir);
        // PNG24: a tile that is all padding stays colour (heif-enc would code a grey one grey).
        sh("convert-im6.q16 " + q(png) + " -background black -extent " + std::to_string(columns_ * 64) + "x" +
           std::to_string(rows_ * 64) + " -crop 64x64 +repage -depth 8 " + q("PNG24:" + dir + "/t_%02d.png"));
        for (int i = 0; i < columns_ * rows_; ++i) {
            const std::string tile = dir + "/t_" + (i < 10 ? "0" : "") + std::to_string(i);
            sh("heif-enc -q 80 " + q(tile + ".png") + " -o " + q(tile + ".heic") + " >/dev/null");
            tiles_ += " " + q(tile + ".heic");
        }
    }

    std::string make(const std::string& name, const std::string& flags) const {
        const std::string out = tmp_.file(name);
        sh("python3 " + q(std::string(QUILLMERE_FUZZ_FIXTURES) + "/../../../bench/grid_heic.py") + " " + flags + " " +
           q(out) + " " + std::to_string(width_) + " " + std::to_string(height_) + " " + std::to_string(columns_) + " " +
           std::to_string(rows_) + tiles_);
        return out;
    }

private:
    const testutil::TempDir& tmp_;
    int width_, height_, columns_ = 0, rows_ = 0;
    std::string tiles_;
};

}  // namespace

// A grid's turn and mirror, alone and together, are applied to its planes: the JPEG is the
// RGB path's (upright, the same size and metadata) within rounding. Where a side of odd
// length is reversed, the lone colour column or row moves to the other edge and the colour
// samples are resampled; with both sides odd, a half turn resamples both ways at once.
TEST(HeicToJpeg, TurnedGridsGoThroughThePlanesUpright) {
    testutil::TempDir tmp;
    struct Case {
        const char* name;
        const char* flags;
    };
    const std::vector<Case> cases = {
        {"untransformed", ""},
        {"a quarter turn anticlockwise", "--irot 1"},
        {"a half turn", "--irot 2"},
        {"a quarter turn clockwise", "--irot 3"},
        {"left and right exchanged", "--imir 1"},
        {"top and bottom exchanged", "--imir 0"},
        {"a turn, then a mirror", "--irot 1 --imir 1"},
        {"a mirror, then a turn: the diagonal, no side reversed", "--imir 0 --irot 3"},
    };
    for (const auto& [width, height] : {std::pair{301, 203}, std::pair{301, 202}}) {
        const PhoneGrid grid(tmp, width, height);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ", " + c.name);
            // The untransformed grids get 58.6 dB here, the turned ones 55 to 60 (the RGB
            // path takes each of two colour samples through RGB and back before their mean);
            // with the colour samples left unresampled 37 to 39, with their means always
            // rounded up 45 to 47.
            EXPECT_GT(compare_with_rgb_path(tmp, grid.make("grid.heic", c.flags), true), 52.0);
        }
    }
}

// A photo taken upright, as phones write it: the grid turned, and its EXIF saying the same
// (orientation 6). Both paths write the EXIF with orientation 1, since the pixels are turned
// already: a viewer must not turn them again.
TEST(HeicToJpeg, TurnedGridsExifSaysUpright) {
    testutil::TempDir tmp;
    // A big-endian TIFF header and one directory entry: Orientation (0x112), a short, 6.
    const std::vector<std::uint8_t> tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
    testutil::write_bytes(tmp.file("exif.tiff"), tiff);
    const PhoneGrid grid(tmp, 130, 70);
    const std::string file = grid.make("phone.heic", "--irot 3 --exif " + q(tmp.file("exif.tiff")));
    EXPECT_GT(compare_with_rgb_path(tmp, file, true), 52.0);
    batch::convert_file(file, tmp.file("phone.jpg"), quality90());
    ImageFile made = ImageFile::open(tmp.file("phone.jpg"));
    EXPECT_EQ(made.width(), 70);
    EXPECT_EQ(made.height(), 130);
    ASSERT_EQ(made.info().count(key::exif), 1u);
    EXPECT_EQ(orientation_of(made.info()), 1);
    std::string said;
    EXPECT_EQ(testutil::run_command("exiftool -n -s3 -Orientation " + q(tmp.file("phone.jpg")), &said), 0);
    EXPECT_EQ(said, "1\n");
}

TEST(HeicToJpeg, PlanesGiveTheRgbPathsPictureAndMetadata) {
    testutil::TempDir tmp;
    const std::string png = photo_png(tmp, 301, 203);  // odd sides: blocks widened at both edges
    struct Case {
        std::string name;
        std::string file;
        std::optional<bool> planes;  // whether the planes are taken (else the bytes are the RGB path's)
    };
    const std::vector<Case> cases = {
        {"one coded picture", heic(tmp, png, "one.heic", ""), true},
        {"limited range, spread to full", heic(tmp, png, "limited.heic", "--full_range_flag=0"), true},
        {"colour kept at full resolution: through RGB", heic(tmp, png, "444.heic", "-p chroma=444"), false},
        {"a grid of six tiles", std::string(QUILLMERE_FUZZ_FIXTURES) + "/heif/grid-3x2.heic", true},
        {"a grid of one tile, turned and mirrored by libheif", std::string(QUILLMERE_FUZZ_FIXTURES) + "/heif/quadrants-transverse.heic",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(compare_with_rgb_path(tmp, c.file, c.planes), 45.0);
    }
}

// With a step in between the picture goes through RGB as before: here a turn.
TEST(HeicToJpeg, AStepInBetweenKeepsTheRgbPath) {
    testutil::TempDir tmp;
    const std::string file = heic(tmp, photo_png(tmp, 64, 48), "one.heic", "");
    batch::Settings settings = quality90();
    settings.steps.push_back(Transpose::Rotate90Clockwise);
    const std::string out = tmp.file("turned.jpg");
    batch::convert_file(file, out, settings);
    const std::string rgb = tmp.file("rgb.jpg");
    save(transpose(load(file), Transpose::Rotate90Clockwise), rgb, settings.options);
    EXPECT_EQ(testutil::read_bytes(out), testutil::read_bytes(rgb));
}

// A grid tile whose data is cut short fails with the decoder's message; nothing is written.
TEST(HeicToJpeg, DamagedTileDataFailsCleanly) {
    testutil::TempDir tmp;
    std::vector<std::uint8_t> bytes = testutil::read_bytes(std::string(QUILLMERE_FUZZ_FIXTURES) + "/heif/grid-3x2.heic");
    // Overwrite the end of the file (the last tiles' coded data) with noise.
    for (std::size_t i = bytes.size() * 3 / 4; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const std::string file = tmp.file("damaged.heic");
    testutil::write_bytes(file, bytes);
    const std::string out = tmp.file("out.jpg");
    try {
        batch::convert_file(file, out, quality90());
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("HEIF"), std::string::npos) << e.what();
    }
    // Either way (libde265 may conceal the damage), no half-written file is left.
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}
