// SPDX-License-Identifier: MIT
// Lossless JPEG transforms: coefficients beside jpegtran's, pixels beside the decoded picture
// turned the same way, the block grid rules, metadata fitted (read back with exiftool) and
// damaged sources.
#include <gtest/gtest.h>

// jpeglib.h needs FILE and size_t declared first.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "raster/codecs/codec.h"
#include "raster/codecs/jpeg_huffman.h"
#include "plume/file.h"
#include "plume/jpeg_transform.h"
#include "plume/ops.h"
#include "test_util.h"

namespace fs = std::filesystem;
using plume::Box;
using plume::Image;
using plume::JpegTransform;
using plume::Mode;
using plume::Transpose;
using testutil::q;
using testutil::read_bytes;
using testutil::sh;
using Bytes = std::vector<std::uint8_t>;

namespace {

// ---------------------------------------------------------------- reading coefficients back

struct Component {
    int h = 0, v = 0;
    int width = 0, height = 0;           // real blocks (no MCU padding)
    std::vector<std::uint16_t> quant;    // natural order
    std::vector<JCOEF> blocks;           // width x height blocks of 64
    bool operator==(const Component&) const = default;
};

struct Coefficients {
    int width = 0, height = 0;
    std::vector<Component> components;
    bool operator==(const Coefficients&) const = default;
};

struct JumpError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void jump_out(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JumpError*>(cinfo->err)->jump, 1); }

// Every real block of every component, read with libjpeg itself. Nothing with a destructor is
// made between setjmp and the libjpeg calls.
bool read_coefficients_into(const Bytes& file, Coefficients& out) {
    jpeg_decompress_struct c{};
    JumpError err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jump_out;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&c, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&c);
    out.width = static_cast<int>(c.image_width);
    out.height = static_cast<int>(c.image_height);
    out.components.resize(static_cast<std::size_t>(c.num_components));
    for (int i = 0; i < c.num_components; ++i) {
        const jpeg_component_info& ci = c.comp_info[i];
        Component& comp = out.components[static_cast<std::size_t>(i)];
        comp.h = ci.h_samp_factor;
        comp.v = ci.v_samp_factor;
        comp.width = static_cast<int>(ci.width_in_blocks);
        comp.height = static_cast<int>(ci.height_in_blocks);
        comp.quant.assign(ci.quant_table->quantval, ci.quant_table->quantval + DCTSIZE2);
        comp.blocks.resize(static_cast<std::size_t>(comp.width) * comp.height * DCTSIZE2);
        for (int y = 0; y < comp.height; ++y) {
            JBLOCKARRAY row = (*c.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&c), arrays[i],
                                                           static_cast<JDIMENSION>(y), 1, FALSE);
            std::memcpy(comp.blocks.data() + static_cast<std::size_t>(y) * comp.width * DCTSIZE2, row[0],
                        static_cast<std::size_t>(comp.width) * sizeof(JBLOCK));
        }
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return true;
}

Coefficients coefficients(const Bytes& file) {
    Coefficients out;
    EXPECT_TRUE(read_coefficients_into(file, out)) << "libjpeg cannot read the coefficients back";
    return out;
}

// The decoded components as stored (YCbCr, grey or CMYK, no colour conversion), chroma
// upsampled by plain repetition: a picture turned losslessly decodes to the decoded source
// turned the same way but for the inverse DCT's rounding, which depends on the block's
// orientation (1 level). Colour conversion multiplies that (up to 3 levels in RGB) and smooth
// upsampling rounds towards one side, so neither is used here. An empty image on failure.
Image decode_planes(const Bytes& file) {
    jpeg_decompress_struct c{};
    JumpError err;
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jump_out;
    // Made before setjmp and never reassigned after it, so a jump leaves it intact.
    const auto out = std::make_unique<Image>();
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        return {};
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&c, TRUE);
    c.out_color_space = c.jpeg_color_space;
    c.do_fancy_upsampling = FALSE;
    c.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&c);
    const Mode mode = c.output_components == 1 ? Mode::L : c.output_components == 3 ? Mode::RGB : Mode::CMYK;
    *out = Image(mode, static_cast<int>(c.output_width), static_cast<int>(c.output_height));
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = out->mutable_row(static_cast<int>(c.output_scanline));
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return std::move(*out);
}

bool progressive(const Bytes& file) {
    // SOF2 before the first scan.
    for (std::size_t i = 2; i + 1 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xC2) return true;
        if (file[i] == 0xFF && file[i + 1] == 0xDA) return false;
    }
    return false;
}

// ---------------------------------------------------------------- pictures

// Largest difference between two images of the same mode and size, byte by byte (256 when
// they do not match in shape).
int max_byte_difference(const Image& a, const Image& b) {
    if (a.mode() != b.mode() || a.width() != b.width() || a.height() != b.height()) return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const std::uint8_t* p = a.row(y);
        const std::uint8_t* r = b.row(y);
        for (std::size_t i = 0; i < a.row_bytes(); ++i) worst = std::max(worst, std::abs(int{p[i]} - int{r[i]}));
    }
    return worst;
}

Image decode(const Bytes& file) { return plume::decode_from_memory(file, "JPEG"); }

Image turned(Image image, const std::vector<Transpose>& ops) {
    for (Transpose op : ops) image = plume::transpose(image, op);
    return image;
}

JpegTransform steps(const std::vector<Transpose>& ops) {
    JpegTransform t;
    for (Transpose op : ops) t.steps.emplace_back(op);
    return t;
}

// A photo-like picture (ImageMagick's plasma with grain, the same in every direction, so
// a turned file codes to about the same size) as a PPM file.
std::string photo_ppm(const testutil::TempDir& dir, int width, int height) {
    const std::string ppm = dir.file("photo_" + std::to_string(width) + "x" + std::to_string(height) + ".ppm");
    if (!fs::exists(ppm)) {
        sh("convert-im6.q16 -seed 7 -size " + std::to_string(width) + "x" + std::to_string(height) +
           " plasma:fractal -seed 11 -attenuate 0.4 +noise Gaussian " + q(ppm));
    }
    return ppm;
}

// A JPEG of that picture made by cjpeg with its flags, or by ImageMagick for CMYK (Adobe's
// inverted CMYK, as Photoshop writes it).
Bytes make_jpeg(const testutil::TempDir& dir, const std::string& cjpeg_flags, int width, int height,
                const std::string& name) {
    const std::string out = dir.file(name + ".jpg");
    const std::string ppm = photo_ppm(dir, width, height);
    if (cjpeg_flags == "cmyk") {
        sh("convert-im6.q16 " + q(ppm) + " -colorspace CMYK -sampling-factor 1x1 -quality 85 " + q(out));
    } else {
        sh("cjpeg -quality 85 " + cjpeg_flags + " -outfile " + q(out) + " " + q(ppm));
    }
    return read_bytes(out);
}

// ---------------------------------------------------------------- the seven transforms

struct Turn {
    const char* name;
    std::vector<Transpose> ops;
    const char* jpegtran;
    bool quarter;  // swaps width and height
};

const std::vector<Turn>& seven_turns() {
    static const std::vector<Turn> turns = {
        {"rotate 90", {Transpose::Rotate90Clockwise}, "-rotate 90", true},
        {"rotate 180", {Transpose::Rotate180}, "-rotate 180", false},
        {"rotate 270", {Transpose::Rotate90CounterClockwise}, "-rotate 270", true},
        {"mirror left-right", {Transpose::FlipLeftRight}, "-flip horizontal", false},
        {"mirror top-bottom", {Transpose::FlipTopBottom}, "-flip vertical", false},
        {"transpose", {Transpose::Rotate90Clockwise, Transpose::FlipLeftRight}, "-transpose", true},
        {"transverse", {Transpose::Rotate90CounterClockwise, Transpose::FlipLeftRight}, "-transverse", true},
    };
    return turns;
}

Bytes jpegtran(const testutil::TempDir& dir, const Bytes& source, const std::string& flags) {
    const std::string in = dir.file("peer_in.jpg"), out = dir.file("peer_out.jpg");
    testutil::write_bytes(in, source);
    sh("jpegtran -perfect -copy all " + flags + " -outfile " + q(out) + " " + q(in));
    return read_bytes(out);
}

// Every kind of file at a size where all seven are perfect (a multiple of 16 both ways): the
// coefficients (and quantisation tables) match jpegtran's, the decoded components the decoded
// source's turned the same way within 1 level (see decode_planes), and the file keeps its
// coding and about its size.
TEST(JpegTransform, SevenTurnsOnEveryKindOfFileMatchJpegtran) {
    struct Kind {
        const char* name;
        const char* flags;
    };
    const Kind kinds[] = {
        {"4:4:4", "-sample 1x1"},        {"4:2:0", "-sample 2x2"},
        {"4:2:2", "-sample 2x1"},        {"grey", "-grayscale"},
        {"progressive", "-progressive"}, {"restart interval", "-sample 2x2 -restart 3B"},
        {"optimised tables", "-optimize"}, {"CMYK", "cmyk"},
    };
    testutil::TempDir dir;
    for (const Kind& kind : kinds) {
        const Bytes source = make_jpeg(dir, kind.flags, 320, 240, "source");
        const Image planes = decode_planes(source);
        for (const Turn& turn : seven_turns()) {
            SCOPED_TRACE(std::string(kind.name) + ", " + turn.name);
            const JpegTransform t = steps(turn.ops);
            const plume::JpegTransformCheck check = plume::check_jpeg_transform(source, t);
            EXPECT_TRUE(check.perfect) << check.reason;
            EXPECT_EQ(check.width, turn.quarter ? 240 : 320);
            EXPECT_EQ(check.height, turn.quarter ? 320 : 240);

            const Bytes ours = plume::transform_jpeg(source, t);
            EXPECT_TRUE(coefficients(ours) == coefficients(jpegtran(dir, source, turn.jpegtran)));
            EXPECT_LE(max_byte_difference(decode_planes(ours), turned(planes, turn.ops)), 1);
            EXPECT_EQ(progressive(ours), progressive(source));
            EXPECT_NEAR(static_cast<double>(ours.size()), static_cast<double>(source.size()), source.size() * 0.01);
        }
    }
}

// ---------------------------------------------------------------- the block grid

TEST(JpegTransform, PartialBlocksMayStayAtTheRightAndBottomOnly) {
    testutil::TempDir dir;
    // 4:2:0: 16-pixel blocks; 100 wide leaves partial blocks at the right, 64 tall none.
    const Bytes source = make_jpeg(dir, "-sample 2x2", 100, 64, "ragged");
    const Image planes = decode_planes(source);

    // A clockwise turn, a transpose or a top-bottom mirror leaves the right edge at the right
    // or takes it to the bottom: perfect, and as jpegtran does it.
    for (const Turn& turn : {seven_turns()[0], seven_turns()[4], seven_turns()[5]}) {
        SCOPED_TRACE(turn.name);
        const Bytes ours = plume::transform_jpeg(source, steps(turn.ops));
        EXPECT_TRUE(coefficients(ours) == coefficients(jpegtran(dir, source, turn.jpegtran)));
        EXPECT_LE(max_byte_difference(decode_planes(ours), turned(planes, turn.ops)), 1);
    }

    // The others would bring the right edge's partial blocks to the left or top: refused with
    // the reason, and nothing written.
    const plume::JpegTransformCheck ccw = plume::check_jpeg_transform(source, steps({Transpose::Rotate90CounterClockwise}));
    EXPECT_FALSE(ccw.perfect);
    EXPECT_EQ(ccw.reason,
              "the JPEG is stored 100 pixels wide, not a whole number of its 16-pixel blocks, so the partial blocks "
              "along its right edge would come out at the top edge");
    EXPECT_EQ(ccw.width, 64);
    EXPECT_EQ(ccw.height, 100);
    for (const Turn& turn : {seven_turns()[1], seven_turns()[2], seven_turns()[3], seven_turns()[6]}) {
        EXPECT_FALSE(plume::check_jpeg_transform(source, steps(turn.ops)).perfect) << turn.name;
    }
    const std::string in = dir.file("ragged.jpg"), out = dir.file("refused.jpg");
    try {
        plume::transform_jpeg(in, out, steps({Transpose::FlipLeftRight}));
        ADD_FAILURE() << "an imperfect mirror was done";
    } catch (const plume::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot transform this JPEG without loss: the JPEG is stored 100 pixels wide, not a whole number of "
                  "its 16-pixel blocks, so the partial blocks along its right edge would come out at the left edge");
    }
    EXPECT_FALSE(fs::exists(out));
}

TEST(JpegTransform, CropsOnTheBlockGrid) {
    testutil::TempDir dir;
    const Bytes source = make_jpeg(dir, "-sample 2x2 -optimize -restart 5B", 320, 240, "crop");

    // Left and top on the 16-pixel grid, any width and height: jpegtran's blocks.
    JpegTransform crop;
    crop.steps.emplace_back(Box{32, 16, 32 + 101, 16 + 70});
    ASSERT_TRUE(plume::check_jpeg_transform(source, crop).perfect);
    const Bytes cropped = plume::transform_jpeg(source, crop);
    const Coefficients ours = coefficients(cropped);
    EXPECT_EQ(ours.width, 101);
    EXPECT_EQ(ours.height, 70);
    EXPECT_TRUE(ours == coefficients(jpegtran(dir, source, "-crop 101x70+32+16")));

    // Turned first, then cropped in the turned picture: one pass, as jpegtran's turn and crop.
    JpegTransform turn_crop = steps({Transpose::Rotate90Clockwise});
    turn_crop.steps.emplace_back(Box{48, 32, 48 + 90, 32 + 200});
    EXPECT_TRUE(coefficients(plume::transform_jpeg(source, turn_crop)) ==
                coefficients(jpegtran(dir, source, "-rotate 90 -crop 90x200+48+32")));

    // A crop before a turn is the matching crop after it; its bottom edge becomes the left one.
    JpegTransform crop_turn;
    crop_turn.steps.emplace_back(Box{32, 48, 32 + 200, 48 + 96});
    crop_turn.steps.emplace_back(Transpose::Rotate90Clockwise);
    const plume::JpegTransformCheck crop_turn_check = plume::check_jpeg_transform(source, crop_turn);
    EXPECT_TRUE(crop_turn_check.perfect) << crop_turn_check.reason;
    EXPECT_TRUE(coefficients(plume::transform_jpeg(source, crop_turn)) ==
                coefficients(jpegtran(dir, source, "-rotate 90 -crop 96x200+96+32")));
    crop_turn.steps.front() = Box{32, 48, 32 + 200, 48 + 90};
    EXPECT_EQ(plume::check_jpeg_transform(source, crop_turn).reason,
              "the crop's left edge, 102 pixels in, is not on the JPEG's 16-pixel block grid (block edges at 0, 16, 32, "
              "... pixels in)");

    // Off the grid: refused with where the grid lies.
    JpegTransform off;
    off.steps.emplace_back(Box{13, 0, 113, 100});
    const plume::JpegTransformCheck check = plume::check_jpeg_transform(source, off);
    EXPECT_FALSE(check.perfect);
    EXPECT_EQ(check.reason,
              "the crop's left edge, 13 pixels in, is not on the JPEG's 16-pixel block grid (block edges at 0, 16, 32, "
              "... pixels in)");
    EXPECT_EQ(check.width, 100);

    // A box outside the picture, or an empty one, is no lossless crop either.
    JpegTransform outside;
    outside.steps.emplace_back(Box{0, 0, 321, 16});
    EXPECT_EQ(plume::check_jpeg_transform(source, outside).reason,
              "the crop box from (0, 0) to (321, 16) reaches outside the 320x240 picture");
    JpegTransform empty;
    empty.steps.emplace_back(Box{16, 16, 16, 32});
    EXPECT_FALSE(plume::check_jpeg_transform(source, empty).perfect);
}

// A mirror moves the ragged edge to the origin, but a crop that leaves it out starts on the
// grid again: 100 - 4 is a whole number of 8-pixel blocks.
TEST(JpegTransform, CropThatCutsTheRaggedEdgeOffAMirror) {
    testutil::TempDir dir;
    const Bytes source = make_jpeg(dir, "-sample 1x1", 100, 64, "mirror");
    JpegTransform t = steps({Transpose::FlipLeftRight});
    t.steps.emplace_back(Box{4, 8, 100, 64});
    const plume::JpegTransformCheck check = plume::check_jpeg_transform(source, t);
    ASSERT_TRUE(check.perfect) << check.reason;
    const Image expected = plume::crop(plume::transpose(decode_planes(source), Transpose::FlipLeftRight), {4, 8, 100, 64});
    EXPECT_LE(max_byte_difference(decode_planes(plume::transform_jpeg(source, t)), expected), 1);

    t.steps.back() = Box{8, 8, 100, 64};
    EXPECT_EQ(plume::check_jpeg_transform(source, t).reason,
              "the crop's left edge, 8 pixels in, is not on the JPEG's 8-pixel block grid (block edges at 4, 12, 20, "
              "... pixels in)");
}

// Counts growing like the Fibonacci numbers make Huffman codes longer than JPEG's 16 bits: the
// table folds them in and stays a prefix code with no all-ones code.
TEST(JpegTransform, HuffmanTablesKeepTo16Bits) {
    plume::detail::SymbolCounts counts{};
    std::uint32_t a = 1, b = 1;
    for (int s = 0; s < 40; ++s) {
        counts[static_cast<std::size_t>(s * 5)] = a;
        b = std::exchange(a, a + b);
    }
    const plume::detail::HuffmanTable table = plume::detail::optimal_table(counts);
    EXPECT_EQ(table.symbols.size(), 40u);
    double kraft = 0;  // the share of the code space the codes take: under 1 leaves all ones free
    int codes = 0;
    for (int n = 1; n <= 16; ++n) {
        kraft += table.bits[static_cast<std::size_t>(n)] / static_cast<double>(1 << n);
        codes += table.bits[static_cast<std::size_t>(n)];
    }
    EXPECT_EQ(codes, 40);
    EXPECT_LT(kraft, 1.0);
    EXPECT_EQ(table.symbols.front(), 39 * 5);  // the most frequent has the shortest code
}

// ---------------------------------------------------------------- metadata

std::string exiftool(const std::string& args, const std::string& file) {
    std::string out;
    EXPECT_EQ(testutil::run_command("exiftool -s3 -n " + args + " " + q(file), &out), 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST(JpegTransform, UprightKeepsEveryMarkerAndFitsExif) {
    testutil::TempDir dir;
    // A camera-like file: EXIF with Orientation 6 and a thumbnail, XMP, a comment, an ICC
    // profile long enough for two markers, JFIF resolution 300 x 150.
    const std::string png = dir.file("camera.png");
    sh("convert-im6.q16 " + q(photo_ppm(dir, 320, 240)) + " " + q(png));
    Image image = plume::load(png);
    plume::save(plume::resize(image, 160, 120), dir.file("thumb.jpg"));
    Bytes icc(70000);  // a profile's header around bytes of no meaning
    std::mt19937 rng(9);
    for (auto& b : icc) b = static_cast<std::uint8_t>(rng());
    const auto put32 = [&icc](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) icc[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put32(0, static_cast<std::uint32_t>(icc.size()));
    std::memcpy(icc.data() + 36, "acsp", 4);
    put32(128, 1);  // one private tag of 16 bytes
    std::memcpy(icc.data() + 132, "zzzz", 4);
    put32(136, 144);
    put32(140, 16);
    image.info()[plume::key::icc_profile] = icc;
    const std::string source = dir.file("camera.jpg");
    plume::SaveOptions options;
    options.quality = 90;
    options.dpi = plume::RealPair{300, 150};
    plume::save(image, source, options);
    sh("exiftool -q -overwrite_original -n -Orientation=6 -ExifImageWidth=320 -ExifImageHeight=240 "
       "-XMP-tiff:Orientation=6 -XMP-dc:Title=Harbour -Comment=kept '-ThumbnailImage<=" +
       dir.file("thumb.jpg") + "' " + q(source));
    ASSERT_EQ(exiftool("-ThumbnailLength", source), std::to_string(fs::file_size(dir.file("thumb.jpg"))));

    JpegTransform t;
    t.upright = true;
    const std::string out = dir.file("upright.jpg");
    plume::transform_jpeg(source, out, t);
    EXPECT_EQ(exiftool("-IFD0:Orientation", out), "1");
    EXPECT_EQ(exiftool("-XMP-tiff:Orientation", out), "1");
    EXPECT_EQ(exiftool("-ExifImageWidth -ExifImageHeight", out), "240\n320");
    EXPECT_EQ(exiftool("-ImageWidth -ImageHeight", out), "240\n320");
    EXPECT_EQ(exiftool("-ThumbnailLength", out), "");
    EXPECT_EQ(exiftool("-XMP-dc:Title -Comment", out), "Harbour\nkept");
    const Image result = plume::load(out);
    EXPECT_EQ(std::get<Bytes>(result.info().at(plume::key::icc_profile)), icc);
    EXPECT_EQ(plume::get_dpi(result.info()), (plume::RealPair{150, 300}));  // the axes turned too
    const Image upright_planes = turned(decode_planes(read_bytes(source)), {Transpose::Rotate90Clockwise});
    EXPECT_LE(max_byte_difference(decode_planes(read_bytes(out)), upright_planes), 1);

    // Without the upright turn the tag still describes the stored picture's turn.
    const std::string turned_only = dir.file("turned.jpg");
    plume::transform_jpeg(source, turned_only, steps({Transpose::Rotate180}));
    EXPECT_EQ(exiftool("-IFD0:Orientation", turned_only), "6");

    // Stripped: no EXIF, XMP or comment; the profile stays unless asked too.
    t.strip_metadata = true;
    const Bytes stripped_file = plume::transform_jpeg(read_bytes(source), t);
    const Image stripped = decode(stripped_file);
    EXPECT_FALSE(stripped.info().contains(plume::key::exif));
    EXPECT_FALSE(stripped.info().contains(plume::key::xmp));
    EXPECT_TRUE(stripped.info().contains(plume::key::icc_profile));
    const std::string comment = "kept";
    EXPECT_EQ(std::search(stripped_file.begin(), stripped_file.end(), comment.begin(), comment.end()), stripped_file.end());
    t.strip_icc = true;
    EXPECT_FALSE(decode(plume::transform_jpeg(read_bytes(source), t)).info().contains(plume::key::icc_profile));
}

// Every EXIF orientation turns the stored picture as plume::upright() turns it decoded.
TEST(JpegTransform, UprightFollowsEveryOrientation) {
    testutil::TempDir dir;
    const std::string png = dir.file("o.png");
    sh("convert-im6.q16 " + q(photo_ppm(dir, 64, 48)) + " " + q(png));
    for (std::int64_t tag = 1; tag <= 8; ++tag) {
        SCOPED_TRACE("orientation " + std::to_string(tag));
        Image image = plume::load(png);
        // An EXIF block with only its Orientation tag (big-endian TIFF, one IFD0 entry).
        image.info()[plume::key::exif] = Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                                               0, static_cast<std::uint8_t>(tag), 0, 0, 0, 0, 0, 0};
        image.info()[plume::key::orientation] = tag;
        const std::string source = dir.file("o.jpg");
        plume::save(image, source);
        JpegTransform t;
        t.upright = true;
        const Bytes result = plume::transform_jpeg(read_bytes(source), t);
        Image expected = decode_planes(read_bytes(source));
        expected.info()[plume::key::orientation] = tag;
        EXPECT_LE(max_byte_difference(decode_planes(result), plume::upright(expected)), 1);
        EXPECT_EQ(std::get<std::int64_t>(decode(result).info().at(plume::key::orientation)), 1);
    }
}

// In place, as a card of camera photos is turned upright; and stopped halfway.
TEST(JpegTransform, TransformsAFileInPlace) {
    testutil::TempDir dir;
    const Bytes source = make_jpeg(dir, "-sample 2x2", 320, 240, "in_place");
    const std::string path = dir.file("in_place.jpg");
    plume::transform_jpeg(path, path, steps({Transpose::Rotate90Clockwise}));
    EXPECT_TRUE(coefficients(read_bytes(path)) == coefficients(plume::transform_jpeg(source, steps({Transpose::Rotate90Clockwise}))));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // the PPM and the JPEG

    // Cancelled, as the batch window stops: an error, and the file as it was.
    const Bytes before = read_bytes(path);
    const std::atomic<bool> cancel{true};
    JpegTransform t = steps({Transpose::Rotate90Clockwise});
    t.cancel = &cancel;
    EXPECT_THROW(plume::transform_jpeg(path, path, t), plume::Error);
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// ---------------------------------------------------------------- damaged and hostile sources

TEST(JpegTransform, DamagedSourcesFailClearlyAndWriteNothing) {
    testutil::TempDir dir;
    const Bytes sequential = make_jpeg(dir, "-sample 2x2", 320, 240, "sequential");
    const Bytes progressive_file = make_jpeg(dir, "-progressive", 320, 240, "progressive");
    const std::string target = dir.file("target.jpg");
    const Bytes before = {0xFF, 0xD8, 'o', 'l', 'd'};
    const auto files_in_dir = [&] { return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()); };

    struct Case {
        const char* name;
        Bytes data;
        const char* message;
    };
    // The same file claiming another size in its frame header.
    const auto claiming = [&sequential](int width, int height) {
        Bytes b = sequential;
        for (std::size_t i = 2; i + 9 < b.size(); ++i) {
            if (b[i] != 0xFF || b[i + 1] != 0xC0) continue;
            b[i + 5] = static_cast<std::uint8_t>(height >> 8), b[i + 6] = static_cast<std::uint8_t>(height);
            b[i + 7] = static_cast<std::uint8_t>(width >> 8), b[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
        return b;
    };
    const Case cases[] = {
        {"sequential, cut in half", Bytes(sequential.begin(), sequential.begin() + sequential.size() / 2),
         "JPEG data ends early"},
        {"progressive, cut after its first scans",
         Bytes(progressive_file.begin(), progressive_file.begin() + progressive_file.size() * 2 / 3),
         "JPEG data ends early"},
        {"header only", Bytes(sequential.begin(), sequential.begin() + 200), nullptr},
        {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, "the data is not a JPEG file"},
        {"3.6 gigapixels", claiming(60000, 60000), nullptr},
        {"16000 x 16000, 768 MB of coefficients", claiming(16000, 16000),
         "cannot transform this JPEG without loss: the picture needs more than 512 MB of working memory to be "
         "transformed without loss"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.file("damaged.jpg");
        testutil::write_bytes(source, c.data);
        testutil::write_bytes(target, before);
        const auto count = files_in_dir();
        try {
            plume::transform_jpeg(source, target, steps({Transpose::Rotate90Clockwise}));
            ADD_FAILURE() << "no error";
        } catch (const plume::Error& e) {
            if (c.message) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
            EXPECT_FALSE(std::string(e.what()).empty());
        }
        EXPECT_EQ(read_bytes(target), before);
        EXPECT_EQ(files_in_dir(), count);  // no temporary file left
    }
}

}  // namespace
