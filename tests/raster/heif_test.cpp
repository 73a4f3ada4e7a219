// SPDX-License-Identifier: MIT
// HEIF and AVIF: files made by the system's encoders read as their own decoders read them,
// the file's rotation applied, sniffing by brands, our files read by those decoders, damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "plume/error.h"
#include "plume/file.h"
#include "plume/ops.h"
#include "plume/parallel.h"
#include "isobmff_edit.h"
#include "test_util.h"

using namespace plume;
using testutil::read_bytes;
using testutil::write_bytes;
namespace fs = std::filesystem;

namespace {

using testutil::q;
using testutil::sh;

// Sources: a varied 8-bit picture with or without alpha, and a smooth 16-bit one whose
// low bits matter at 10 bits.
std::string source_png(const testutil::TempDir& tmp, Mode mode) {
    const std::string path = tmp.file(std::string("src-") + std::string(mode_name(mode)) + ".png");
    save(testutil::pattern_image(mode, 64, 48, 3), path);
    return path;
}
std::string source_png16(const testutil::TempDir& tmp) {
    const std::string path = tmp.file("src16.png");
    sh("convert-im6.q16 -size 64x48 gradient:'#102030-#f0e0d0' -depth 16 " + q(path));
    return path;
}

// Smooth gradients: lossy coding with subsampled colour keeps them close, and decoders that
// upsample colour differently still agree on them.
Image smooth_picture(Mode mode, int width, int height) {
    Image img(mode, width, height);
    const int bands = band_count(mode);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = img.mutable_row(y);
        for (int x = 0; x < width; ++x, p += bands) {
            p[0] = static_cast<std::uint8_t>(x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = static_cast<std::uint8_t>(128 + (x - y) / 2);
            if (bands == 4) p[3] = static_cast<std::uint8_t>(255 - x * 2);
        }
    }
    return img;
}

SaveOptions quality(int q) {
    SaveOptions options;
    options.quality = q;
    return options;
}

const Bytes& bytes_at(const Metadata& info, const std::string& name) { return std::get<Bytes>(info.at(name)); }

// What the system's decoders make of a file: heif-convert applies the file's transforms;
// avifdec (8 bits) gives the stored picture, which ImageMagick then transforms when `magick`
// names how.
Image heif_convert(const testutil::TempDir& tmp, const std::string& file) {
    const std::string out = tmp.file("heif-convert.png");
    sh("heif-convert " + q(file) + " " + q(out) + " >/dev/null");
    return load(out);
}
Image avifdec(const testutil::TempDir& tmp, const std::string& file, const std::string& magick = "") {
    const std::string out = tmp.file("avifdec.png");
    sh("avifdec -d 8 " + q(file) + " " + q(out) + " >/dev/null");
    if (!magick.empty()) sh("convert-im6.q16 " + q(out) + " " + magick + " " + q(out));
    return load(out);
}

// The size, the size announced and the pixels of a file opened, against a reference picture.
void expect_opens_as(const std::string& file, const Image& reference) {
    ImageFile opened = ImageFile::open(file);
    EXPECT_EQ(opened.width(), reference.width());
    EXPECT_EQ(opened.height(), reference.height());
    const Image img = opened.image();
    EXPECT_EQ(img.info().count(key::orientation), 0u);
    EXPECT_LE(testutil::max_difference(img, reference), 2);
}

std::string rewritten(const testutil::TempDir& tmp, const std::string& file, const std::string& name,
                      void (*edit)(std::vector<std::uint8_t>&)) {
    std::vector<std::uint8_t> bytes = read_bytes(file);
    edit(bytes);
    const std::string out = tmp.file(name);
    write_bytes(out, bytes);
    return out;
}
void ispe_last(std::vector<std::uint8_t>& bytes) { isobmff::move_associations_last(bytes, "ispe"); }

}  // namespace

// Each picture decodes as the library's own tool decodes it (8-bit RGBA, within 2 levels).
TEST(HeifRead, MatchesTheReferenceDecoders) {
    testutil::TempDir tmp;
    const std::string rgb = source_png(tmp, Mode::RGB), rgba = source_png(tmp, Mode::RGBA), deep = source_png16(tmp);
    struct Case {
        const char* name;
        std::string encode;  // {out} is the file made
        const char* format;
        Mode mode;
    };
    const std::vector<Case> cases = {
        {"rgb.heic", "heif-enc -q 80 " + q(rgb) + " -o {out}", "HEIF", Mode::RGB},
        {"rgba.heic", "heif-enc -q 80 " + q(rgba) + " -o {out}", "HEIF", Mode::RGBA},
        {"10bit.heic", "heif-enc -b 10 -q 90 " + q(deep) + " -o {out}", "HEIF", Mode::RGB},
        {"rgb.avif", "avifenc -s 8 " + q(rgb) + " {out}", "AVIF", Mode::RGB},
        {"rgba.avif", "avifenc -s 8 " + q(rgba) + " {out}", "AVIF", Mode::RGBA},
        {"12bit.avif", "avifenc -s 8 -d 12 -y 444 " + q(deep) + " {out}", "AVIF", Mode::RGB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = tmp.file(c.name);
        std::string command = c.encode;
        command.replace(command.find("{out}"), 5, q(file));
        sh(command + " >/dev/null");
        const std::string reference = tmp.file(std::string(c.name) + ".png");
        sh(std::string(c.format) == "AVIF" ? "avifdec " + q(file) + " " + q(reference) + " >/dev/null"
                                           : "heif-convert " + q(file) + " " + q(reference) + " >/dev/null");

        ImageFile opened = ImageFile::open(file);
        EXPECT_EQ(opened.format(), c.format);
        EXPECT_EQ(opened.mode(), c.mode);
        EXPECT_EQ(opened.width(), 64);
        EXPECT_EQ(opened.height(), 48);
        const Image img = opened.image();
        EXPECT_EQ(img.mode(), c.mode);
        EXPECT_LE(testutil::max_difference(img, load(reference)), 2);
    }
}

// 8-bit pictures are exactly libheif's own RGB output, whichever way they were decoded: a
// single coded picture on several threads (x265 codes its rows as wavefronts), one whose rows
// are padded in libheif's planes (an odd width), alpha, an image of many 64-row bands, a grid
// of tiles decoded side by side, AVIF through the same path.
TEST(HeifRead, EightBitPicturesAreExactlyTheLibrarysOwnOutput) {
    testutil::TempDir tmp;
    struct Case {
        const char* name;
        Mode mode;
        int width, height;
        const char* encode;  // {in} the PNG, {out} the file made
    };
    const std::vector<Case> cases = {
        {"wide.heic", Mode::RGB, 1024, 600, "heif-enc -q 70 {in} -o {out}"},
        {"odd.heic", Mode::RGB, 61, 47, "heif-enc -q 70 {in} -o {out}"},
        {"alpha.heic", Mode::RGBA, 333, 130, "heif-enc -q 70 {in} -o {out}"},
        {"odd.avif", Mode::RGB, 77, 45, "avifenc -s 9 {in} {out}"},
        {"alpha.avif", Mode::RGBA, 130, 70, "avifenc -s 9 {in} {out}"},
    };
    // A phone-style grid (six 64 x 64 tiles sharing one decoder configuration, cropped to
    // 180 x 120) and a one-tile grid that is turned and mirrored.
    std::vector<std::string> files = {std::string(QUILLMERE_FUZZ_FIXTURES) + "/heif/grid-3x2.heic",
                                      std::string(QUILLMERE_FUZZ_FIXTURES) + "/heif/quadrants-transverse.heic"};
    for (const Case& c : cases) {
        const std::string png = tmp.file(std::string(c.name) + ".png"), file = tmp.file(c.name);
        save(testutil::pattern_image(c.mode, c.width, c.height, 5), png);
        std::string command = c.encode;
        command.replace(command.find("{in}"), 4, q(png));
        command.replace(command.find("{out}"), 5, q(file));
        sh(command + " >/dev/null");
        files.push_back(file);
    }
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const Image reference = heif_convert(tmp, file);
        const Image img = load(file);
        ASSERT_EQ(img.width(), reference.width());
        ASSERT_EQ(img.height(), reference.height());
        EXPECT_EQ(testutil::max_difference(img, reference), 0);
        // With one thread the library's own HEVC back end decodes: the same pixels.
        set_thread_limit(1);
        const Image single = load(file);
        set_thread_limit(0);
        EXPECT_TRUE(single.same_pixels(img));
    }
}

// The file's rotation and mirroring (here a transverse flip of a 64x32 picture of four
// coloured quadrants) are applied: the picture opens 32x64 with the quadrants moved.
TEST(HeifRead, AppliesTheFileRotationAndMirror) {
    const std::string path = std::string(QUILLMERE_FUZZ_FIXTURES) + "/heif/quadrants-transverse.heic";
    ImageFile file = ImageFile::open(path);
    EXPECT_EQ(file.width(), 32);
    EXPECT_EQ(file.height(), 64);
    const Image img = file.image();
    ASSERT_EQ(img.width(), 32);
    ASSERT_EQ(img.height(), 64);
    EXPECT_EQ(img.info().count(key::orientation), 0u);  // nothing left for a second turn
    auto near = [&](int x, int y, int r, int g, int b) {
        const std::uint8_t* p = img.row(y) + 3 * x;
        return std::abs(p[0] - r) < 24 && std::abs(p[1] - g) < 24 && std::abs(p[2] - b) < 24;
    };
    EXPECT_TRUE(near(8, 16, 255, 255, 255));  // white, from bottom right
    EXPECT_TRUE(near(24, 16, 0, 255, 0));     // green stays top right
    EXPECT_TRUE(near(8, 48, 0, 0, 255));      // blue stays bottom left
    EXPECT_TRUE(near(24, 48, 255, 0, 0));     // red, from top left

    testutil::TempDir tmp;
    sh("heif-convert " + q(path) + " " + q(tmp.file("ref.png")) + " >/dev/null");
    EXPECT_LE(testutil::max_difference(img, load(tmp.file("ref.png"))), 2);
}

// Rotation, mirror and crop, as avifenc writes them (size first) and as other encoders do
// (size last, where libheif then announces the stored size): both open at the size to show,
// with the reference decoder's pixels. libheif cannot mirror deeper pictures; they are
// checked against the stored picture transformed by ImageMagick.
TEST(HeifRead, AppliesTransformsWhereverTheSizeIsListed) {
    testutil::TempDir tmp;
    const std::string source = tmp.file("src.png");
    save(testutil::pattern_image(Mode::RGB, 64, 48, 5), source);
    struct Case {
        const char* name;
        const char* options;
        const char* magick;  // null: heif-convert is the reference
    };
    const std::vector<Case> cases = {
        {"rotate-90", "--irot 1", nullptr},
        {"rotate-270", "--irot 3", nullptr},
        {"mirror-rotate-270", "--imir 0 --irot 3", nullptr},
        {"crop", "--crop 8,4,40,20", nullptr},
        {"crop-mirror-rotate", "--crop 8,4,40,20 --imir 1 --irot 1", nullptr},
        {"10bit-crop-mirror-rotate", "-d 10 --crop 8,4,40,20 --imir 0 --irot 1",
         "-crop 40x20+8+4 +repage -rotate -90 -flip"},
        {"12bit-mirror", "-d 12 --imir 1", "-flop"},
    };
    for (const Case& c : cases) {
        const std::string made = tmp.file(std::string(c.name) + ".avif");
        sh("avifenc -s 8 " + std::string(c.options) + " " + q(source) + " " + q(made) + " >/dev/null");
        for (const std::string& file : {made, rewritten(tmp, made, std::string(c.name) + "-ispe-last.avif", ispe_last)}) {
            SCOPED_TRACE(file);
            expect_opens_as(file, c.magick ? avifdec(tmp, file, c.magick) : heif_convert(tmp, file));
        }
    }
}

// A clean aperture with half pixels, or reaching out of the picture, gives the rectangle the
// reference decoder shows.
TEST(HeifRead, RoundsTheCleanApertureAsTheReferenceDecoder) {
    testutil::TempDir tmp;
    const std::string source = tmp.file("src.png");
    save(testutil::pattern_image(Mode::RGB, 64, 48, 6), source);
    const std::string made = tmp.file("crop.avif");
    sh("avifenc -s 8 --crop 8,4,40,20 --irot 1 " + q(source) + " " + q(made) + " >/dev/null");
    const std::vector<std::vector<std::uint32_t>> apertures = {
        // width n/d, height n/d, horizontal offset n/d, vertical offset n/d
        {47, 2, 23, 2, 1, 2, static_cast<std::uint32_t>(-1), 2},
        {45, 2, 21, 2, 3, 2, 3, 2},
        {41, 3, 22, 3, static_cast<std::uint32_t>(-7), 4, 5, 4},
        {40, 1, 20, 1, static_cast<std::uint32_t>(-30), 1, static_cast<std::uint32_t>(-20), 1},  // partly outside
        {100, 1, 100, 1, 0, 1, 0, 1},  // larger than the picture
        {1, 1, 1, 1, 0, 1, 0, 1},
    };
    for (const auto& aperture : apertures) {
        std::vector<std::uint8_t> bytes = read_bytes(made);
        const auto clap = isobmff::find(bytes, {"meta", "iprp", "ipco", "clap"});
        ASSERT_TRUE(clap);
        for (std::size_t i = 0; i < 8; ++i) isobmff::write_u32(bytes, clap->at + 4 * i, aperture[i]);
        const std::string file = tmp.file("clap.avif");
        write_bytes(file, bytes);
        SCOPED_TRACE(std::to_string(aperture[0]) + "/" + std::to_string(aperture[1]) + " x " +
                     std::to_string(aperture[2]) + "/" + std::to_string(aperture[3]));
        expect_opens_as(file, heif_convert(tmp, file));
    }
}

// Transform properties that cannot be used, and sizes over the limit or out of proportion to
// the data in the properties this codec reads itself (a grid's output size, a size listed
// last), fail with one line; the sizes on open.
TEST(HeifRead, RefusesUnusableTransformsAndHugeSizesOnOpen) {
    testutil::TempDir tmp;
    const std::string source = tmp.file("src.png");
    save(testutil::pattern_image(Mode::RGB, 32, 24), source);
    const std::string made = tmp.file("crop.avif");
    sh("avifenc -s 8 --crop 4,4,16,8 --irot 1 " + q(source) + " " + q(made) + " >/dev/null");
    // Huge sizes are refused by the open itself, before any decoding.
    auto refused = [&](const std::vector<std::uint8_t>& bytes, const std::string& expected, bool on_open = false) {
        SCOPED_TRACE(expected);
        write_bytes(tmp.file("bad.avif"), bytes);
        try {
            ImageFile file = ImageFile::open(tmp.file("bad.avif"));
            if (!on_open) (void)file.image();
            ADD_FAILURE() << "opened; expected: " << expected;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    };
    const std::vector<std::uint8_t> good = read_bytes(made);
    const auto clap = isobmff::find(good, {"meta", "iprp", "ipco", "clap"});
    ASSERT_TRUE(clap);
    std::vector<std::uint8_t> bad = good;
    isobmff::write_u32(bad, clap->at + 4, 0);  // a width of n/0
    refused(bad, "AVIF data is damaged");  // libheif's own reading refuses it first
    bad = good;
    isobmff::write_u32(bad, clap->at + 16, 200);  // moved wholly off the picture
    refused(bad, "AVIF data is damaged (the clean aperture leaves no pixels)");

    // 60000 x 60000 listed after the transforms; then a grid whose output claims it under a
    // small size property.
    std::vector<std::uint8_t> huge = good;
    ispe_last(huge);
    const auto ispe = isobmff::find(huge, {"meta", "iprp", "ipco", "ispe"});
    ASSERT_TRUE(ispe);
    isobmff::write_u32(huge, ispe->at + 4, 60000);
    isobmff::write_u32(huge, ispe->at + 8, 60000);
    refused(huge, "image size 60000x60000 exceeds the limit", true);
    std::vector<std::uint8_t> grid = read_bytes(std::string(QUILLMERE_FUZZ_FIXTURES) + "/heif/quadrants-transverse.heic");
    const auto idat = isobmff::find(grid, {"meta", "idat"});
    ASSERT_TRUE(idat);
    isobmff::write_u32(grid, idat->at + 4, 0xEA60EA60);  // output 60000 x 60000
    refused(grid, "image size 60000x60000 exceeds the limit", true);
    isobmff::write_u32(grid, idat->at + 4, 0x1F401F40);  // 8000 x 8000 from one 64 x 64 tile
    refused(grid, "HEIF data is damaged (the grid's tiles do not cover its picture)", true);
    // A derived image in a tile's place: libheif's own reading of one made from a few hundred
    // bytes of tile data took 360 MB.
    std::vector<std::uint8_t> overlaid = read_bytes(std::string(QUILLMERE_FUZZ_FIXTURES) + "/heif/quadrants-transverse.heic");
    const auto hvc1 = std::search(overlaid.begin(), overlaid.end(), std::begin("hvc1"), std::end("hvc1") - 1);
    ASSERT_NE(hvc1, overlaid.end());
    std::copy_n("iovl", 4, hvc1);
    refused(overlaid, "HEIF data is damaged (the grid's tiles are not coded pictures of one kind)", true);

    // A coded stream declaring more than the size property (the decoder would allocate what the
    // stream says): 256 x 256 coded, 64 x 64 claimed.
    save(testutil::pattern_image(Mode::RGB, 256, 256), tmp.file("square.png"));
    sh("heif-enc -q 60 " + q(tmp.file("square.png")) + " -o " + q(tmp.file("square.heic")) + " >/dev/null");
    std::vector<std::uint8_t> coded = read_bytes(tmp.file("square.heic"));
    const auto claimed = isobmff::find(coded, {"meta", "iprp", "ipco", "ispe"});
    ASSERT_TRUE(claimed);
    EXPECT_EQ(ImageFile::open(tmp.file("square.heic")).image().width(), 256);
    isobmff::write_u32(coded, claimed->at + 4, 64);
    isobmff::write_u32(coded, claimed->at + 8, 64);
    refused(coded, "HEIF data is damaged (the coded picture is larger than the image's size)", true);
}

// The corpus's transform samples, as the files are and with the size listed last.
TEST(HeifCorpus, TransformSamplesMatchTheReferenceDecoders) {
    const fs::path dir = testutil::corpus_dir() / "libavif-testdata";
    if (!fs::exists(dir / "clap_irot_imir_non_essential.avif")) GTEST_SKIP() << "corpus absent";
    testutil::TempDir tmp;
    struct Case {
        const char* name;
        const char* magick;  // null: heif-convert is the reference
        bool size_last;      // also with the size listed last
    };
    // libheif 1.15 keeps an alpha plane only where its size matches the picture's as libheif
    // announces it: it leaves out the alpha of the last three, whose alpha items have no
    // transforms (the reference taken from avifdec leaves it out too). With the size listed
    // last it would keep those alpha planes untransformed beside a transformed picture, and
    // fail to combine the two, so only the first is also tried that way.
    const std::vector<Case> cases = {
        {"abc_color_irot_alpha_irot.avif", nullptr, true},
        {"abc_color_irot_alpha_NOirot.avif", nullptr, false},
        {"clap_irot_imir_non_essential.avif", "-alpha off -crop 8x10+4+6 +repage -rotate -90 -flop", false},
        {"clop_irot_imor.avif", "-alpha off -rotate -90", false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> files = {(dir / c.name).string()};
        if (c.size_last) files.push_back(rewritten(tmp, files[0], std::string("ispe-last-") + c.name, ispe_last));
        for (const std::string& file : files) {
            SCOPED_TRACE(file);
            expect_opens_as(file, c.magick ? avifdec(tmp, file, c.magick) : heif_convert(tmp, file));
        }
    }
}

// Sound files libheif 1.15 refuses as they stand: a meta box whose size says it runs to the
// end of the file (the same bytes as a sibling file but for that word), and a pyramid's entity
// group, whose fields libheif cannot parse. The first open as their siblings; the pyramid's
// primary picture as avifdec shows it (its own YCbCr conversion rounds differently by a level).
TEST(HeifCorpus, OpensFilesTheLibraryRefusesAsTheyStand) {
    const fs::path dir = testutil::corpus_dir() / "libavif-testdata";
    if (!fs::exists(dir / "pyramid_pymd.avif")) GTEST_SKIP() << "corpus absent";
    testutil::TempDir tmp;
    for (const char* sibling : {"draw_points_idat", "draw_points_idat_progressive"}) {
        const std::string file = (dir / (std::string(sibling) + "_metasize0.avif")).string();
        SCOPED_TRACE(file);
        expect_opens_as(file, heif_convert(tmp, (dir / (std::string(sibling) + ".avif")).string()));
    }
    const std::string pyramid = (dir / "pyramid_pymd.avif").string();
    ImageFile opened = ImageFile::open(pyramid);
    EXPECT_EQ(opened.format(), "AVIF");
    EXPECT_LE(testutil::max_difference(opened.image(), avifdec(tmp, pyramid)), 3);
}

// Grey pictures coded as grey (4:0:0) or as colour, at every depth, in full and limited range,
// open as avifdec shows them. avifdec leaves 8-bit 4:0:0 in limited range unexpanded, so that
// one is held against the source picture itself. They open as "RGB" or "RGBA" like every
// other picture of these formats.
TEST(HeifRead, GreyPicturesKeepTheirDepthAndRange) {
    testutil::TempDir tmp;
    const std::string grey = tmp.file("grey.png"), grey_alpha = tmp.file("grey-alpha.png");
    sh("convert-im6.q16 -size 48x64 gradient:'#000000-#ffffff' -rotate 90 -colorspace Gray -depth 16 " + q(grey));
    sh("convert-im6.q16 " + q(grey) + " \\( -size 64x48 gradient:'#ffffff-#202020' \\) -alpha off -compose CopyOpacity "
       "-composite -depth 16 " + q(grey_alpha));
    struct Case {
        int depth;
        const char* yuv;
        const char* range;
        bool alpha;
    };
    std::vector<Case> cases;
    for (int depth : {10, 12}) {
        for (const char* yuv : {"400", "420", "422", "444"}) {
            for (const char* range : {"full", "limited"}) cases.push_back({depth, yuv, range, false});
        }
    }
    cases.push_back({8, "400", "full", false});
    cases.push_back({10, "400", "limited", true});
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.depth) + "-" + c.yuv + "-" + c.range + (c.alpha ? "-alpha" : "");
        SCOPED_TRACE(name);
        const std::string file = tmp.file(name + ".avif");
        sh("avifenc -s 8 -d " + std::to_string(c.depth) + " --yuv " + c.yuv + " -r " + c.range + " " +
           q(c.alpha ? grey_alpha : grey) + " " + q(file) + " >/dev/null");
        const Image img = load(file);
        EXPECT_EQ(img.mode(), c.alpha ? Mode::RGBA : Mode::RGB);
        EXPECT_LE(testutil::max_difference(img, avifdec(tmp, file)), 2);
    }

    const std::string limited8 = tmp.file("8-400-limited.avif");
    sh("avifenc -s 8 --min 0 --max 0 -d 8 --yuv 400 -r limited " + q(grey) + " " + q(limited8) + " >/dev/null");
    EXPECT_LE(testutil::max_difference(load(limited8), integer_to_grey(load(grey))), 2);

    // 10-bit HEVC grey (a single coded picture: heif-enc makes a 64 x 64 one without a grid).
    const std::string square = tmp.file("square.png"), heic = tmp.file("grey.heic");
    sh("convert-im6.q16 " + q(grey) + " -resize 64x64! -depth 16 " + q(square));
    sh("heif-enc -b 10 -q 90 " + q(square) + " -o " + q(heic) + " >/dev/null");
    EXPECT_LE(testutil::max_difference(load(heic), heif_convert(tmp, heic)), 2);
}

TEST(HeifRead, RecognisesTheFormatByItsBrands) {
    auto head = [](const char* major, std::vector<const char*> compatible) {
        std::vector<std::uint8_t> h(16 + 4 * compatible.size());
        h[3] = static_cast<std::uint8_t>(h.size());
        std::memcpy(h.data() + 4, "ftyp", 4);
        std::memcpy(h.data() + 8, major, 4);
        for (std::size_t i = 0; i < compatible.size(); ++i) std::memcpy(h.data() + 16 + 4 * i, compatible[i], 4);
        h.resize(h.size() + 16);  // the next box's start
        return h;
    };
    auto sniffed = [](const std::vector<std::uint8_t>& h) -> std::string {
        for (const Codec& c : codecs()) {
            if (c.sniff(h)) return c.name;
        }
        return "";
    };
    EXPECT_EQ(sniffed(head("heic", {"mif1", "heic"})), "HEIF");
    EXPECT_EQ(sniffed(head("mif1", {"heic"})), "HEIF");
    EXPECT_EQ(sniffed(head("msf1", {"hevc"})), "HEIF");
    EXPECT_EQ(sniffed(head("heix", {})), "HEIF");
    EXPECT_EQ(sniffed(head("avif", {"mif1", "miaf"})), "AVIF");
    EXPECT_EQ(sniffed(head("mif1", {"avif", "miaf"})), "AVIF");
    EXPECT_EQ(sniffed(head("avis", {"msf1"})), "AVIF");
    EXPECT_EQ(sniffed(head("heic", {"avif"})), "HEIF");  // the major brand decides
    EXPECT_EQ(sniffed(head("isom", {"mp41", "avc1"})), "");  // a video is no picture
    EXPECT_EQ(sniffed(head("mp42", {"isom"})), "");

    // A file named for the other format still opens as what it holds.
    testutil::TempDir tmp;
    save(testutil::pattern_image(Mode::RGB, 16, 16), tmp.file("a.avif"));
    fs::copy_file(tmp.file("a.avif"), tmp.file("a.heic"));
    EXPECT_EQ(ImageFile::open(tmp.file("a.heic")).format(), "AVIF");
}

// EXIF and XMP from the container, without decoding; a coded colour description becomes a profile.
TEST(HeifRead, ReadsMetadataFromTheContainer) {
    testutil::TempDir tmp;
    const std::string jpeg = tmp.file("exif.jpg");
    save(testutil::pattern_image(Mode::RGB, 32, 32), jpeg);
    sh("exiftool -q -overwrite_original -Artist=Someone -XMP-dc:Creator=Someone " + q(jpeg));
    sh("heif-enc " + q(jpeg) + " -o " + q(tmp.file("meta.heic")) + " >/dev/null");

    ImageFile file = ImageFile::open(tmp.file("meta.heic"));
    const Metadata info = file.info();
    const Bytes& exif = bytes_at(info, key::exif);
    ASSERT_GE(exif.size(), 8u);
    EXPECT_TRUE(std::memcmp(exif.data(), "II*\0", 4) == 0 || std::memcmp(exif.data(), "MM\0*", 4) == 0);
    EXPECT_NE(std::get<std::string>(info.at(key::xmp)).find("Someone"), std::string::npos);
    EXPECT_EQ(file.image().info(), info);

    // avifenc describes sRGB with nclx (primaries 1, transfer 13): that becomes a profile.
    sh("avifenc -s 8 --cicp 1/13/6 " + q(source_png(tmp, Mode::RGB)) + " " + q(tmp.file("nclx.avif")) + " >/dev/null");
    const Metadata nclx = ImageFile::open(tmp.file("nclx.avif")).info();
    const Bytes& icc = bytes_at(nclx, key::icc_profile);
    ASSERT_GT(icc.size(), 128u);
    EXPECT_EQ(std::string(icc.begin() + 36, icc.begin() + 40), "acsp");
    EXPECT_EQ(std::string(icc.begin() + 16, icc.begin() + 20), "RGB ");
}

// What we write, the system's decoders read; quality trades size for fidelity; metadata goes along.
TEST(HeifWrite, OurFilesReadBackInTheReferenceDecoders) {
    testutil::TempDir tmp;
    for (const char* ext : {".avif", ".heic"}) {
        for (Mode mode : {Mode::RGB, Mode::RGBA}) {
            SCOPED_TRACE(std::string(ext) + " " + std::string(mode_name(mode)));
            const Image img = smooth_picture(mode, 64, 48);
            const std::string path = tmp.file(std::string("ours") + ext);
            save(img, path, quality(90));
            const std::string reference = tmp.file("ref.png");
            sh(std::string(ext) == ".avif" ? "avifdec " + q(path) + " " + q(reference) + " >/dev/null"
                                           : "heif-convert " + q(path) + " " + q(reference) + " >/dev/null");
            const Image back = load(reference);
            EXPECT_EQ(back.mode(), mode);
            EXPECT_LE(testutil::max_difference(load(path), back), 2);
            EXPECT_LE(testutil::max_difference(img, back), 12);  // lossy, but the same picture

            save(img, tmp.file(std::string("q20") + ext), quality(20));
            EXPECT_LT(fs::file_size(tmp.file(std::string("q20") + ext)), fs::file_size(path));
        }
    }

    Image img = testutil::pattern_image(Mode::RGB, 16, 16);
    const Bytes icc = bytes_at(ImageFile::open(tmp.file("ours.avif")).info(), key::icc_profile);  // a real profile
    const std::string tiff("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    img.info()[key::icc_profile] = icc;
    img.info()[key::exif] = Bytes(tiff.begin(), tiff.end());
    img.info()[key::xmp] = packet;
    save(img, tmp.file("meta.avif"));
    const Metadata back = ImageFile::open(tmp.file("meta.avif")).info();
    EXPECT_EQ(bytes_at(back, key::icc_profile), icc);
    EXPECT_EQ(bytes_at(back, key::exif), Bytes(tiff.begin(), tiff.end()));
    EXPECT_EQ(std::get<std::string>(back.at(key::xmp)), packet);
    std::string avifdec;
    testutil::run_command("avifdec " + q(tmp.file("meta.avif")) + " " + q(tmp.file("meta.png")) + " 2>&1", &avifdec);
    EXPECT_NE(avifdec.find("ICC Profile    : Present"), std::string::npos) << avifdec;
}

// AVIF colour is converted here, band by band, to the very values libheif's own conversion
// gives: at quality 100 (coded losslessly) our file decodes to exactly the pixels of one
// heif-enc made losslessly from the same picture; and a conversion that reads rows makes the
// same file as the whole picture does.
TEST(HeifWrite, AvifColourIsLibheifsOwnConversion) {
    testutil::TempDir tmp;
    for (Mode mode : {Mode::RGB, Mode::RGBA}) {
        SCOPED_TRACE(std::string(mode_name(mode)));
        const std::string png = tmp.file("colours.png");
        save(testutil::pattern_image(mode, 256, 96, 7), png);
        save(load(png), tmp.file("ours.avif"), quality(100));
        sh("heif-enc -L -p chroma=444 " + q(png) + " -o " + q(tmp.file("theirs.avif")) + " >/dev/null");
        EXPECT_EQ(testutil::max_difference(avifdec(tmp, tmp.file("ours.avif")), avifdec(tmp, tmp.file("theirs.avif"))), 0);
    }

    struct Case {
        Mode mode;
        int width, height;  // more rows than a band, and not a multiple of one
    };
    for (const Case& c : {Case{Mode::RGB, 97, 150}, Case{Mode::RGBA, 40, 70}, Case{Mode::L, 33, 129}}) {
        SCOPED_TRACE(std::string(mode_name(c.mode)));
        Image img = testutil::pattern_image(c.mode, c.width, c.height, 3);
        img.info()[key::icc_profile] = Bytes(300, 7);  // goes along either way
        const std::string png = tmp.file("rows.png");
        save(img, png);
        ImageFile file = ImageFile::open(png);
        ASSERT_TRUE(file.can_save_in_bands(tmp.file("bands.avif"), {}));
        file.save_in_bands(tmp.file("bands.avif"), file.info(), quality(60));
        save(load(png), tmp.file("whole.avif"), quality(60));
        EXPECT_EQ(read_bytes(tmp.file("bands.avif")), read_bytes(tmp.file("whole.avif")));
    }
}

TEST(HeifWrite, RefusesWhatItCannotStore) {
    testutil::TempDir tmp;
    for (const char* format : {"AVIF", "HEIF"}) {
        for (Mode m : {Mode::P, Mode::CMYK, Mode::F}) {
            SaveOptions options;
            options.format = format;
            try {
                save(Image(m, 4, 4), tmp.file("x.out"), options);
                ADD_FAILURE() << "saved mode " << mode_name(m);
            } catch (const Error& e) {
                EXPECT_NE(std::string(e.what()).find(std::string(format) + " cannot store"), std::string::npos) << e.what();
            }
        }
    }
    EXPECT_FALSE(fs::exists(tmp.file("x.out")));

    // Wider than AV1 allows: libaom refuses it, and that is the error.
    try {
        save(Image(Mode::RGB, 70000, 1), tmp.file("wide.avif"));
        ADD_FAILURE() << "saved a picture 70000 wide";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot encode the AVIF data (", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find("libaom"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// Cut or spoilt files fail with one line; a picture claiming more than 2^28 pixels is refused
// on open, before any pixel memory is taken.
TEST(HeifRead, DamagedAndHugeFilesFailCleanly) {
    for (const char* format : {"AVIF", "HEIF"}) {
        SCOPED_TRACE(format);
        const std::vector<std::uint8_t> good = encode_to_memory(testutil::pattern_image(Mode::RGBA, 24, 16), format);
        for (std::size_t n = 0; n < good.size(); n += 7) {
            testutil::decode_every_frame_or_error(format, std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
        }
        for (std::size_t i = 0; i < good.size(); i += 3) {
            std::vector<std::uint8_t> bad = good;
            bad[i] ^= 0x5A;
            testutil::decode_every_frame_or_error(format, bad);
        }

        testutil::TempDir tmp;
        write_bytes(tmp.file("cut"), std::vector<std::uint8_t>(good.begin(), good.end() - 40));
        try {
            ImageFile file = ImageFile::open(tmp.file("cut"));
            (void)file.image();
            ADD_FAILURE() << "a cut file decoded";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }

        // Every "ispe" property made to claim 20000 x 20000.
        std::vector<std::uint8_t> huge = good;
        int patched = 0;
        for (std::size_t i = 0; i + 20 <= huge.size(); ++i) {
            if (std::memcmp(huge.data() + i, "ispe", 4) != 0) continue;
            for (std::size_t at : {i + 8, i + 12}) {
                const std::uint8_t side[4] = {0x00, 0x00, 0x4E, 0x20};
                std::memcpy(huge.data() + at, side, 4);
            }
            ++patched;
        }
        ASSERT_GT(patched, 0);
        write_bytes(tmp.file("huge"), huge);
        try {
            (void)ImageFile::open(tmp.file("huge"));
            ADD_FAILURE() << "a 20000 x 20000 picture opened";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }
}
