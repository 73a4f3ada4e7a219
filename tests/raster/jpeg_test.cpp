// SPDX-License-Identifier: MIT
// JPEG codec: the public test images, round trips, metadata and damaged data.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "plume/file.h"
#include "plume/metadata.h"
#include "plume/ops.h"
#include "test_util.h"

namespace fs = std::filesystem;
using plume::Bytes;
using plume::Image;
using plume::Mode;
using testutil::read_bytes;

namespace {

// 8-bit RGB pixels of a reference picture.
struct Rgb {
    int width = 0, height = 0;
    std::vector<std::uint8_t> px;
};

// Reads any PNG as 8-bit RGB with libpng itself (independent of our PNG codec). Nothing with a
// destructor is created between setjmp and the libpng calls that may longjmp.
bool read_png_rgb(const char* path, Rgb& out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(out.width) * 3) png_error(png, "unexpected layout");
    out.px.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int pass = png_set_interlace_handling(png); pass > 0; --pass) {
        for (int y = 0; y < out.height; ++y) png_read_row(png, out.px.data() + static_cast<std::size_t>(y) * out.width * 3, nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// An L, RGB or CMYK image as 8-bit RGB; CMYK by the plain formula (255 - C) * (255 - K) / 255.
Rgb to_rgb(const Image& img) {
    Rgb out{img.width(), img.height(), {}};
    out.px.reserve(static_cast<std::size_t>(img.width()) * img.height() * 3);
    for (int y = 0; y < img.height(); ++y) {
        const std::uint8_t* p = img.row(y);
        for (int x = 0; x < img.width(); ++x) {
            switch (img.mode()) {
            case Mode::L:
                out.px.insert(out.px.end(), {p[x], p[x], p[x]});
                break;
            case Mode::RGB:
                out.px.insert(out.px.end(), p + 3 * x, p + 3 * x + 3);
                break;
            case Mode::CMYK:
                for (int b = 0; b < 3; ++b) {
                    const int v = (255 - p[4 * x + b]) * (255 - p[4 * x + 3]);
                    out.px.push_back(static_cast<std::uint8_t>((v + 127) / 255));
                }
                break;
            default:
                ADD_FAILURE() << "unexpected mode";
                return out;
            }
        }
    }
    return out;
}

// What djpeg (the same library at its default settings) makes of a file, as 8-bit RGB.
bool djpeg_rgb(const fs::path& path, Rgb& out) {
    std::string pnm;
    if (testutil::run_command("djpeg -pnm '" + path.string() + "' 2>/dev/null", &pnm) != 0) return false;
    char kind = 0;
    int maxval = 0, consumed = 0;
    if (std::sscanf(pnm.c_str(), "P%c %d %d %d%n", &kind, &out.width, &out.height, &maxval, &consumed) != 4 ||
        maxval != 255 || (kind != '5' && kind != '6')) {
        return false;
    }
    const std::size_t pixels = static_cast<std::size_t>(out.width) * out.height;
    const std::size_t channels = kind == '6' ? 3 : 1;
    const std::size_t start = static_cast<std::size_t>(consumed) + 1;  // one whitespace byte ends the header
    if (pnm.size() != start + pixels * channels) return false;
    out.px.clear();
    for (std::size_t i = 0; i < pixels; ++i) {
        for (std::size_t b = 0; b < 3; ++b) out.px.push_back(static_cast<std::uint8_t>(pnm[start + i * channels + b % channels]));
    }
    return true;
}

int max_difference(const Rgb& a, const Rgb& b) {
    if (a.width != b.width || a.height != b.height) return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.px.size(); ++i) worst = std::max(worst, std::abs(a.px[i] - b.px[i]));
    return worst;
}

// Largest per-byte difference between two images of one mode and size.
int max_difference(const Image& a, const Image& b) {
    if (a.mode() != b.mode() || a.width() != b.width() || a.height() != b.height()) return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (std::size_t i = 0; i < a.row_bytes(); ++i) worst = std::max(worst, std::abs(a.row(y)[i] - b.row(y)[i]));
    }
    return worst;
}

double mean_difference(const Image& a, const Image& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (std::size_t i = 0; i < a.row_bytes(); ++i) sum += std::abs(a.row(y)[i] - b.row(y)[i]);
    }
    return sum / static_cast<double>(a.byte_size());
}


Image decode(const Bytes& bytes) { return plume::decode_from_memory(bytes, "JPEG"); }

Bytes encode(const Image& img, const plume::SaveOptions& options = {}) {
    return plume::encode_to_memory(img, "JPEG", options);
}

plume::SaveOptions quality(int q) {
    plume::SaveOptions options;
    options.quality = q;
    return options;
}

plume::SaveOptions dpi(plume::RealPair resolution) {
    plume::SaveOptions options;
    options.dpi = resolution;
    return options;
}

// A smooth image that JPEG keeps well, so round-trip errors stay small.
Image smooth_image(Mode mode, int width, int height) {
    Image img(mode, width, height);
    const int bands = plume::band_count(mode);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = img.mutable_row(y);
        for (int x = 0; x < width; ++x) {
            for (int b = 0; b < bands; ++b) {
                row[x * bands + b] = static_cast<std::uint8_t>(std::min(40 + x * (b + 1) + y * (3 - b), 255));
            }
        }
    }
    return img;
}

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const plume::Error& e) {
        return e.what();
    }
    return "(no error)";
}

#define REQUIRE_CORPUS(folder) REQUIRE_CORPUS_PATH(folder)

// ---------------------------------------------------------------- public test images

TEST(JpegCorpus, GoGoldensMatchTheirPngs) {
    REQUIRE_CORPUS("go-image-testdata/image");
    const fs::path dir = testutil::corpus_dir() / "go-image-testdata/image";
    struct Case {
        const char* jpeg;
        const char* png;
        Mode mode;
    };
    const Case cases[] = {
        {"video-001.jpeg", "video-001.png", Mode::RGB},
        {"video-001.progressive.jpeg", "video-001.png", Mode::RGB},
        {"video-001.cmyk.jpeg", "video-001.cmyk.png", Mode::CMYK},
        // Not here: video-001.221212 and video-001.rgb, whose goldens were rendered with
        // pixel-replicating chroma upsampling; we interpolate (as djpeg does by default),
        // which moves sharp colour edges by up to 94. The next test checks them against djpeg.
        {"video-001.progressive.truncated.jpeg", "video-001.progressive.truncated.png", Mode::RGB},
        {"video-005.gray.jpeg", "video-005.gray.png", Mode::L},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jpeg);
        const Image img = plume::load((dir / c.jpeg).string());
        EXPECT_EQ(img.mode(), c.mode);
        EXPECT_EQ(img.format(), "JPEG");
        Rgb golden;
        ASSERT_TRUE(read_png_rgb((dir / c.png).c_str(), golden));
        EXPECT_LE(max_difference(to_rgb(img), golden), 8);
    }
}

// Every JPEG of the folder, unusual chroma layouts included, decodes as djpeg decodes it.
TEST(JpegCorpus, GoFilesDecodeLikeDjpeg) {
    REQUIRE_CORPUS("go-image-testdata/image");
    Rgb probe;
    if (!djpeg_rgb(testutil::corpus_dir() / "go-image-testdata/image/video-001.jpeg", probe)) {
        GTEST_SKIP() << "djpeg is not available";
    }
    int files = 0;
    for (const auto& entry : fs::directory_iterator(testutil::corpus_dir() / "go-image-testdata/image")) {
        if (entry.path().extension() != ".jpeg") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const Image img = plume::load(entry.path().string());
        Rgb reference;
        ASSERT_TRUE(djpeg_rgb(entry.path(), reference));
        // CMYK: djpeg's conversion to RGB truncates where ours rounds.
        EXPECT_LE(max_difference(to_rgb(img), reference), img.mode() == Mode::CMYK ? 1 : 0);
        ++files;
    }
    EXPECT_GE(files, 20);
}

TEST(JpegCorpus, ProgressiveTwinsDecodeLikeTheirBaselines) {
    REQUIRE_CORPUS("go-image-testdata/image");
    const fs::path dir = testutil::corpus_dir() / "go-image-testdata/image";
    int pairs = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const auto at = name.find(".progressive.jpeg");
        if (at == std::string::npos) continue;
        SCOPED_TRACE(name);
        const Image progressive = plume::load(entry.path().string());
        const Image baseline = plume::load((dir / (name.substr(0, at) + ".jpeg")).string());
        EXPECT_TRUE(progressive.same_pixels(baseline));
        ++pairs;
    }
    EXPECT_GE(pairs, 8);
}

// The reference renders of jpeg-decoder's suite, within the tolerance the suite states (±3).
TEST(JpegCorpus, ReftestsMatchTheirPngs) {
    REQUIRE_CORPUS("jpeg-decoder/reftest");
    const fs::path dir = testutil::corpus_dir() / "jpeg-decoder/reftest";
    std::set<std::string> disabled;
    std::ifstream list(dir / "disabled.list");
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line[0] != '#') disabled.insert(line);
    }
    int checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().extension() != ".jpg") continue;
        const std::string relative = fs::relative(entry.path(), dir).string();
        if (disabled.count(relative)) continue;
        fs::path png = entry.path();
        png.replace_extension(".png");
        if (!fs::exists(png)) continue;
        SCOPED_TRACE(relative);
        Image img;
        ASSERT_NO_THROW(img = plume::load(entry.path().string()));
        Rgb reference;
        ASSERT_TRUE(read_png_rgb(png.c_str(), reference));
        EXPECT_LE(max_difference(to_rgb(img), reference), 3);
        ++checked;
    }
    EXPECT_GE(checked, 30);
}

TEST(JpegCorpus, DamagedFilesGiveAnImageOrAnError) {
    REQUIRE_CORPUS("jpeg-decoder/crashtest");
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(testutil::corpus_dir() / "jpeg-decoder/crashtest")) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
        SCOPED_TRACE(entry.path().string());
        try {
            const Image img = plume::load(entry.path().string());
            EXPECT_GT(img.width() * img.height(), 0);
        } catch (const plume::Error& e) {
            EXPECT_GT(std::strlen(e.what()), 0u);
        }
        ++files;
    }
    EXPECT_GE(files, 14);
}

TEST(JpegCorpus, HugeHeaderFailsOnOpen) {
    REQUIRE_CORPUS("jpeg-decoder/crashtest");
    // 65535 x 65535: refused while reading the header, before any pixel memory exists.
    const std::string message =
        error_of([] { plume::ImageFile::open((testutil::corpus_dir() / "jpeg-decoder/crashtest/max_size.jpg").string()); });
    EXPECT_NE(message.find("65535x65535"), std::string::npos) << message;
}

TEST(JpegCorpus, YcckIsCmykWithExifResolution) {
    REQUIRE_CORPUS("jpeg-decoder/reftest");
    const Image img = plume::load((testutil::corpus_dir() / "jpeg-decoder/reftest/ycck.jpg").string());
    EXPECT_EQ(img.mode(), Mode::CMYK);
    EXPECT_EQ(plume::get_dpi(img.info()), plume::RealPair(180, 180));
    const auto& exif = std::get<Bytes>(img.info().at(plume::key::exif));
    ASSERT_GE(exif.size(), 8u);  // the TIFF structure, without the "Exif\0\0" header
    EXPECT_TRUE(std::memcmp(exif.data(), "II*\0", 4) == 0 || std::memcmp(exif.data(), "MM\0*", 4) == 0);
}

TEST(JpegCorpus, HeaderFacts) {
    REQUIRE_CORPUS("go-image-testdata/image");
    const fs::path go = testutil::corpus_dir() / "go-image-testdata/image";
    // JFIF density 28 x 28 dots per cm.
    const Image truncated = plume::load((go / "video-001.progressive.truncated.jpeg").string());
    const auto dpi = plume::get_dpi(truncated.info());
    ASSERT_TRUE(dpi);
    EXPECT_DOUBLE_EQ(dpi->first, 28 * 2.54);
    EXPECT_DOUBLE_EQ(dpi->second, 28 * 2.54);
    // Quality of files written at a known setting.
    EXPECT_EQ(std::get<std::int64_t>(plume::load((go / "video-001.q50.420.jpeg").string()).info().at("quality")), 50);
    const fs::path turbo = testutil::corpus_dir() / "libjpeg-turbo-testimages/testorig.jpg";
    if (fs::exists(turbo)) {
        EXPECT_EQ(std::get<std::int64_t>(plume::load(turbo.string()).info().at("quality")), 75);
    }
    // An embedded sRGB profile.
    const fs::path icc = testutil::corpus_dir() / "jpeg-decoder/reftest/mozilla/jpg-srgb-icc.jpg";
    if (fs::exists(icc)) {
        const Image img = plume::load(icc.string());
        const auto& profile = std::get<Bytes>(img.info().at(plume::key::icc_profile));
        ASSERT_GT(profile.size(), 40u);
        EXPECT_EQ(std::memcmp(profile.data() + 36, "acsp", 4), 0);
    }
}

TEST(JpegCorpus, TwelveBitFailsCleanly) {
    REQUIRE_CORPUS("libjpeg-turbo-testimages");
    const std::string message = error_of(
        [] { plume::ImageFile::open((testutil::corpus_dir() / "libjpeg-turbo-testimages/monkey12.jpg").string()); });
    EXPECT_NE(message.find("12-bit"), std::string::npos) << message;
}

// ---------------------------------------------------------------- round trips

TEST(JpegRoundTrip, ModesSurviveWithinTolerance) {
    for (Mode mode : {Mode::L, Mode::RGB, Mode::CMYK}) {
        SCOPED_TRACE(plume::mode_name(mode));
        const Image original = smooth_image(mode, 67, 45);  // not a multiple of the block size
        const Image back = decode(encode(original, quality(95)));
        ASSERT_EQ(back.mode(), mode);
        ASSERT_EQ(back.width(), 67);
        ASSERT_EQ(back.height(), 45);
        EXPECT_LE(max_difference(original, back), 12);
        EXPECT_LT(mean_difference(original, back), 1.5);
    }
}

TEST(JpegRoundTrip, CmykIsStoredInvertedWithAdobeMarker) {
    // Readers expect Adobe-style CMYK: the bytes in the file say 255 for no ink.
    Image white(Mode::CMYK, 16, 16);  // no ink anywhere
    const Bytes file = encode(white);
    const std::string text(file.begin(), file.end());
    EXPECT_NE(text.find("Adobe"), std::string::npos);
    testutil::TempDir dir;
    {
        std::ofstream(dir.file("white.jpg"), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    }
    std::string out;
    if (testutil::run_command("djpeg -pnm " + dir.file("white.jpg") + " 2>/dev/null | tail -c 4 | od -An -tu1", &out) == 0 &&
        !out.empty()) {
        EXPECT_EQ(out.find_first_not_of(" 255\n"), std::string::npos) << out;
    }
    EXPECT_EQ(max_difference(decode(file), white), 0);
}

TEST(JpegRoundTrip, QualityEstimateMatchesTheSetting) {
    const Image img = testutil::pattern_image(Mode::RGB, 40, 30);
    for (int q : {1, 10, 50, 75, 90, 95, 100}) {
        SCOPED_TRACE(q);
        const Image back = decode(encode(img, quality(q)));
        EXPECT_EQ(std::get<std::int64_t>(back.info().at(plume::key::quality)), q);
    }
    EXPECT_EQ(std::get<std::int64_t>(decode(encode(img)).info().at(plume::key::quality)), 75);  // the default
}

TEST(JpegRoundTrip, HigherQualityMeansLargerFiles) {
    const Image img = testutil::pattern_image(Mode::RGB, 64, 64);
    EXPECT_LT(encode(img, quality(30)).size(), encode(img, quality(60)).size());
    EXPECT_LT(encode(img, quality(60)).size(), encode(img, quality(95)).size());
}

TEST(JpegRoundTrip, DpiIsKeptForEveryMode) {
    struct Case {
        plume::RealPair given, expected;
    };
    const Case cases[] = {
        {{300, 150}, {300, 150}},
        {{299.9994, 72.4}, {300, 72}},  // whole numbers only
        {{0.2, 1e6}, {1, 65535}},       // clamped to what the file can hold
    };
    for (Mode mode : {Mode::L, Mode::RGB, Mode::CMYK}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(plume::mode_name(mode)) + " " + std::to_string(c.given.first));
            const Image back = decode(encode(Image(mode, 8, 8), dpi(c.given)));
            EXPECT_EQ(plume::get_dpi(back.info()), c.expected);
        }
    }
    EXPECT_FALSE(decode(encode(Image(Mode::RGB, 8, 8))).info().count(plume::key::dpi));
}

TEST(JpegRoundTrip, IccProfileIsKeptAcrossSeveralMarkers) {
    Image img = testutil::pattern_image(Mode::RGB, 20, 10);
    Bytes profile(150000);  // more than two APP2 markers' worth
    for (std::size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    img.info()[plume::key::icc_profile] = profile;
    const Image back = decode(encode(img));
    ASSERT_TRUE(back.info().count(plume::key::icc_profile));
    EXPECT_EQ(std::get<Bytes>(back.info().at(plume::key::icc_profile)), profile);
}

TEST(JpegRoundTrip, SaveAndLoadThroughAFile) {
    testutil::TempDir dir;
    const Image img = smooth_image(Mode::RGB, 50, 40);
    plume::SaveOptions options = quality(90);
    options.dpi = plume::RealPair{96, 96};
    plume::save(img, dir.file("photo.JPEG"), options);
    const Image back = plume::load(dir.file("photo.JPEG"));
    EXPECT_EQ(back.format(), "JPEG");
    EXPECT_LE(max_difference(img, back), 12);
    EXPECT_EQ(plume::get_dpi(back.info()), plume::RealPair(96, 96));
    // An independent reader agrees on size and colour type.
    std::string out;
    if (testutil::run_command("djpeg -pnm " + dir.file("photo.JPEG") + " 2>&1 | head -c 2", &out) == 0) {
        EXPECT_EQ(out, "P6");
    }
}

TEST(JpegEncode, ModesJpegCannotStoreAreRefused) {
    for (Mode mode : {Mode::One, Mode::P, Mode::RGBA, Mode::LA, Mode::I, Mode::F, Mode::YCbCr, Mode::LAB, Mode::HSV}) {
        const std::string name(plume::mode_name(mode));
        SCOPED_TRACE(name);
        const std::string message = error_of([&] { encode(testutil::pattern_image(mode, 4, 4)); });
        EXPECT_NE(message.find("\"" + name + "\""), std::string::npos) << message;
    }
}

TEST(JpegEncode, BadRequestsAreRefused) {
    EXPECT_NE(error_of([] { encode(Image(Mode::RGB, 70000, 2)); }).find("65500"), std::string::npos);
    EXPECT_NE(error_of([] { encode(Image(Mode::RGB, 4, 4), quality(0)); }).find("quality"), std::string::npos);
    EXPECT_NE(error_of([] { encode(Image(Mode::RGB, 0, 4)); }).find("empty"), std::string::npos);
}

// An output that fails part-way (a full disk): its own error comes out, nothing leaks.
TEST(JpegEncode, OutputFailureIsReported) {
    struct FailingOutput : plume::Output {
        std::size_t budget = 1000;
        void write(const void*, std::size_t size) override {
            if (size > budget) throw plume::Error("disk full");
            budget -= size;
        }
    };
    FailingOutput out;
    const Image img = testutil::pattern_image(Mode::RGB, 600, 600);
    EXPECT_EQ(error_of([&] { plume::encode_jpeg(img, {}, out); }), "disk full");
}

// A JPEG without JFIF density that carries the given EXIF payload (the TIFF structure).
Bytes with_exif(const Bytes& tiff) {
    Bytes file = encode(Image(Mode::L, 8, 8));  // JFIF with density unit 0
    Bytes app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    const std::size_t length = app1.size() - 2;
    app1[2] = static_cast<std::uint8_t>(length >> 8);
    app1[3] = static_cast<std::uint8_t>(length);
    file.insert(file.begin() + 2, app1.begin(), app1.end());
    return file;
}

// Little-endian TIFF with one directory at offset 8: entries (tag, type, value or offset),
// then the given extra bytes at offset 8 + 2 + 12 * entries + 4.
Bytes tiff_le(const std::vector<std::array<std::uint32_t, 3>>& entries, const std::vector<std::uint32_t>& extra) {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [&b](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(entries.size()), 2);
    for (const auto& [tag, type, value] : entries) {
        put(tag, 2);
        put(type, 2);
        put(1, 4);
        put(value, 4);
    }
    put(0, 4);
    for (std::uint32_t v : extra) put(v, 4);
    return b;
}

TEST(JpegMetadata, ResolutionFromExif) {
    const std::uint32_t values = 8 + 2 + 3 * 12 + 4;  // where the rationals start with 3 entries
    const auto resolution = [&](std::uint32_t unit, std::vector<std::uint32_t> rationals) {
        return tiff_le({{0x011A, 5, values}, {0x011B, 5, values + 8}, {0x0128, 3, unit}}, rationals);
    };
    struct Case {
        const char* what;
        Bytes tiff;
        std::optional<plume::RealPair> dpi;
        bool kept = true;  // a damaged block is dropped
    };
    const Case cases[] = {
        {"inches", resolution(2, {300, 1, 150, 1}), plume::RealPair{300, 150}},
        {"centimetres", resolution(3, {100, 1, 50, 1}), plume::RealPair{254, 127}},
        {"no unit", resolution(1, {300, 1, 300, 1}), std::nullopt},
        {"zero denominator", resolution(2, {300, 0, 300, 0}), std::nullopt},
        {"values past the end", tiff_le({{0x011A, 5, values}, {0x011B, 5, values + 8}}, {300}), std::nullopt, false},
        {"big-endian, default unit",
         {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x1A, 0, 5, 0, 0, 0, 1, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0, 72, 0, 0, 0, 1},
         plume::RealPair{72, 72}},
        {"directory past the end", {'I', 'I', 42, 0, 200, 0, 0, 0, 1, 0}, std::nullopt, false},
        {"entries past the end", {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0}, std::nullopt, false},
        {"not TIFF", {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}, std::nullopt, false},
        {"too short", {'I', 'I'}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image img = decode(with_exif(c.tiff));
        EXPECT_EQ(plume::get_dpi(img.info()), c.dpi);
        if (c.kept) {
            EXPECT_EQ(std::get<Bytes>(img.info().at(plume::key::exif)), c.tiff);
        } else {
            EXPECT_FALSE(img.info().contains(plume::key::exif));
        }
    }
}

TEST(JpegMetadata, JfifDensityWinsOverExif) {
    Bytes file = with_exif(tiff_le({{0x011A, 5, 26}}, {300, 1}));
    // Set the JFIF header (now after the APP1 segment) to 96 dots per inch.
    const std::string text(file.begin(), file.end());
    const std::size_t jfif = text.find(std::string("JFIF\0", 5));
    ASSERT_NE(jfif, std::string::npos);
    file[jfif + 7] = 1;
    file[jfif + 9] = 96;
    file[jfif + 11] = 96;
    EXPECT_EQ(plume::get_dpi(decode(file).info()), plume::RealPair(96, 96));
}

// ---------------------------------------------------------------- damaged data

TEST(JpegDamage, TruncatedFilesEndEarly) {
    const Bytes baseline = encode(testutil::pattern_image(Mode::RGB, 64, 48), quality(90));
    std::vector<Bytes> files = {baseline};
    const fs::path progressive = testutil::corpus_dir() / "go-image-testdata/image/video-001.progressive.jpeg";
    if (fs::exists(progressive)) files.push_back(read_bytes(progressive));
    for (const Bytes& whole : files) {
        ASSERT_NO_THROW(decode(whole));
        for (std::size_t length : {std::size_t{3}, std::size_t{20}, std::size_t{200}, whole.size() / 2,
                                   whole.size() - 50, whole.size() - 2}) {
            SCOPED_TRACE(length);
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_EQ(error_of([&] { decode(cut); }), "JPEG data ends early");
        }
    }
}

// A decoder can decode again, and a failure leaves it able to fail the same way again.
TEST(JpegDamage, DecoderCanBeAskedTwice) {
    const Bytes whole = encode(testutil::pattern_image(Mode::RGB, 40, 30));
    auto good = plume::open_jpeg(std::make_shared<const Bytes>(whole));
    EXPECT_TRUE(good->decode().same_pixels(good->decode()));
    const Bytes cut(whole.begin(), whole.end() - 100);
    auto bad = plume::open_jpeg(std::make_shared<const Bytes>(cut));
    EXPECT_EQ(error_of([&] { bad->decode(); }), "JPEG data ends early");
    EXPECT_EQ(error_of([&] { bad->decode(); }), "JPEG data ends early");
}

TEST(JpegDamage, BrokenStructureIsReportedAsDamage) {
    Bytes file = encode(testutil::pattern_image(Mode::L, 16, 16));
    // Give the first marker segment after SOI (JFIF APP0) a length running past the file.
    ASSERT_EQ(file[3], 0xE0);
    file[4] = 0xFF;
    file[5] = 0xF0;
    const std::string message = error_of([&] { decode(file); });
    EXPECT_TRUE(message.rfind("JPEG data", 0) == 0) << message;
    // Two components: a layout no image mode matches.
    const Bytes two = [] {
        Bytes f = encode(testutil::pattern_image(Mode::RGB, 8, 8));
        for (std::size_t i = 2; i + 9 < f.size(); ++i) {
            if (f[i] == 0xFF && f[i + 1] == 0xC0) {
                f[i + 9] = 2;  // component count in the frame header
                break;
            }
        }
        return f;
    }();
    EXPECT_NE(error_of([&] { decode(two); }), "(no error)");
}

// A progressive file with thousands of (repeated) scans is stopped rather than decoded at length.
TEST(JpegDamage, EndlessScansAreRefused) {
    REQUIRE_CORPUS("go-image-testdata/image");
    const Bytes original = read_bytes(testutil::corpus_dir() / "go-image-testdata/image/video-001.progressive.jpeg");
    // Find the last scan: from its SOS marker up to the EOI at the end.
    std::size_t last_sos = 0;
    for (std::size_t i = 2; i + 1 < original.size(); ++i) {
        if (original[i] == 0xFF && original[i + 1] == 0xDA) last_sos = i;
    }
    ASSERT_GT(last_sos, 0u);
    ASSERT_EQ(original[original.size() - 1], 0xD9);
    const Bytes scan(original.begin() + static_cast<std::ptrdiff_t>(last_sos), original.end() - 2);
    Bytes hostile(original.begin(), original.end() - 2);
    for (int i = 0; i < 1200; ++i) hostile.insert(hostile.end(), scan.begin(), scan.end());
    hostile.push_back(0xFF);
    hostile.push_back(0xD9);
    const std::string message = error_of([&] { decode(hostile); });
    EXPECT_NE(message.find("scans"), std::string::npos) << message;
}

// Frame header dimensions rewritten: the same data claiming another size.
Bytes with_size(Bytes file, int width, int height) {
    for (std::size_t i = 2; i + 9 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2)) {
            file[i + 5] = static_cast<std::uint8_t>(height >> 8), file[i + 6] = static_cast<std::uint8_t>(height);
            file[i + 7] = static_cast<std::uint8_t>(width >> 8), file[i + 8] = static_cast<std::uint8_t>(width);
            return file;
        }
    }
    ADD_FAILURE() << "no frame header";
    return file;
}

// A progressive file claiming a huge picture is refused before libjpeg allocates its
// whole-image buffers; one that an ordinary large photo's budget allows goes on to the data.
TEST(JpegDamage, WorkingMemoryIsBounded) {
    REQUIRE_CORPUS("go-image-testdata/image");
    const Bytes progressive = read_bytes(testutil::corpus_dir() / "go-image-testdata/image/video-001.progressive.jpeg");
    const std::string huge = error_of([&] { decode(with_size(progressive, 16384, 16384)); });
    EXPECT_NE(huge.find("512 MB of working memory"), std::string::npos) << huge;
    EXPECT_NE(huge.find("16384x16384"), std::string::npos) << huge;
    // 100 megapixels at 4:2:0 fit; the data (cut before its end) is what fails here.
    testutil::TempDir tmp;
    testutil::write_bytes(tmp.file("base.jpg"), encode(testutil::pattern_image(Mode::RGB, 64, 64)));  // 4:2:0
    ASSERT_EQ(testutil::run_command("jpegtran -progressive -outfile '" + tmp.file("prog.jpg") + "' '" +
                                    tmp.file("base.jpg") + "'"), 0);
    Bytes large = with_size(read_bytes(tmp.file("prog.jpg")), 10000, 10000);
    large.resize(large.size() / 2);
    EXPECT_EQ(error_of([&] { decode(large); }), "JPEG data ends early");
}

// Scan data that stops at a marker long before the picture ends.
TEST(JpegDamage, ScanCutShortIsNotPassedOffAsWhole) {
    // One scan: libjpeg would fill the rest with grey, so it fails like a cut file.
    const Bytes whole = encode(testutil::pattern_image(Mode::RGB, 64, 64), quality(90));
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    cut.push_back(0xFF);
    cut.push_back(0xD9);
    EXPECT_EQ(error_of([&] { decode(cut); }), "JPEG data ends early");
    EXPECT_EQ(decode(whole).info().count("incomplete"), 0u);
    // Several scans: what the scans hold is kept, and the metadata says the picture is partial.
    REQUIRE_CORPUS("jpeg-decoder/reftest");
    const Image partial = plume::load((testutil::corpus_dir() / "jpeg-decoder/reftest/partial_progressive.jpg").string());
    EXPECT_EQ(std::get<std::int64_t>(partial.info().at("incomplete")), 1);
}

}  // namespace

// Reduced decoding picks the smallest libjpeg scale that still covers the asked size, and
// looks like a full decode shrunk to that size; formats without it keep their size.
TEST(JpegReduce, ScalesWhileDecodingNeverBelowTheAskedSize) {
    testutil::TempDir dir;
    // Smooth content, so the two ways of shrinking agree closely.
    Image smooth = plume::resize(testutil::pattern_image(Mode::RGB, 20, 15), 200, 150);
    plume::SaveOptions q95;
    q95.quality = 95;
    q95.dpi = plume::RealPair{300, 300};
    plume::save(smooth, dir.file("a.jpg"), q95);
    const Image full = plume::load(dir.file("a.jpg"));

    const struct {
        int min_w, min_h;
        bool changed;
        int w, h;
    } cases[] = {
        {200, 150, false, 200, 150},  // no room to shrink
        {101, 10, false, 200, 150},   // half would be too narrow
        {100, 75, true, 100, 75},
        {50, 20, true, 50, 38},       // 1/4, rounded up
        {1, 1, true, 25, 19},         // 1/8 at most
    };
    for (const auto& c : cases) {
        plume::ImageFile file = plume::ImageFile::open(dir.file("a.jpg"));
        EXPECT_EQ(file.reduce(c.min_w, c.min_h), c.changed) << c.min_w;
        EXPECT_EQ(file.width(), c.w);
        EXPECT_EQ(file.height(), c.h);
        const Image& reduced = file.image();
        ASSERT_EQ(reduced.width(), c.w);
        ASSERT_EQ(reduced.height(), c.h);
        // Both are "RGB" of one size; edges may move by a fraction of a pixel, so compare means.
        const Image shrunk = plume::resize(full, c.w, c.h);
        double sum = 0;
        for (std::size_t i = 0; i < shrunk.byte_size(); ++i) sum += std::abs(reduced.data()[i] - shrunk.data()[i]);
        EXPECT_LE(sum / static_cast<double>(shrunk.byte_size()), 4.0) << c.min_w;
        EXPECT_NEAR(plume::get_dpi(reduced.info())->first, 300, 0.5);
    }

    plume::save(smooth, dir.file("a.png"));
    plume::ImageFile png = plume::ImageFile::open(dir.file("a.png"));
    EXPECT_FALSE(png.reduce(10, 10));
    EXPECT_EQ(png.image().width(), 200);
}
