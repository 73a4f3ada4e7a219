// SPDX-License-Identifier: MIT
// JPEG XL: files made by cjxl read as djxl reads them, animations frame by frame, our files
// read by djxl, lossless at quality 100, metadata boxes, damaged and oversized files.
#include <gtest/gtest.h>
#include <jxl/encode.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "plume/error.h"
#include "plume/file.h"
#include "plume/ops.h"
#include "test_util.h"

using namespace plume;
using testutil::write_bytes;
namespace fs = std::filesystem;

namespace {

using testutil::q;
using testutil::sh;

SaveOptions quality(int value) {
    SaveOptions options;
    options.quality = value;
    return options;
}

const Bytes& bytes_at(const Metadata& info, const std::string& name) { return std::get<Bytes>(info.at(name)); }

// A bare codestream whose size header claims width x height (each below 2^18), then
// default image metadata and zeros.
std::vector<std::uint8_t> codestream_claiming(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out = {0xFF, 0x0A};
    std::uint64_t bits = 0;
    int count = 0;
    auto put = [&](std::uint64_t value, int n) {
        bits |= value << count;
        count += n;
    };
    put(0, 1);               // not a small size
    put(2, 2);               // height: 1 + 18 bits
    put(height - 1, 18);
    put(0, 3);               // no fixed aspect ratio
    put(2, 2);               // width: 1 + 18 bits
    put(width - 1, 18);
    put(1, 1);               // image metadata all default
    for (int i = 0; i < count; i += 8) out.push_back(static_cast<std::uint8_t>(bits >> i));
    out.resize(out.size() + 64, 0);
    return out;
}

// Floating-point samples, rows top to bottom, channels interleaved (colour, then alpha).
struct FloatPicture {
    int width = 0, height = 0, channels = 0;
    std::vector<float> samples;
    float at(int x, int y, int c) const { return samples[(static_cast<std::size_t>(y) * width + x) * channels + c]; }
};

// Steps of 1/1024 (exact in half floats too), a little below 0 and above 1 at places so that
// clamping shows.
FloatPicture float_picture(int width, int height, int channels) {
    FloatPicture pic{width, height, channels, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const int k = (x * 1100 / width + y * 37 * (c + 1) + c * 300) % 1200 - 50;
                pic.samples.push_back(static_cast<float>(k) / 1024.0f);
            }
        }
    }
    return pic;
}

// PFM: "PF" colour or "Pf" grey, the size, a scale whose sign gives the byte order (negative:
// little-endian), then rows bottom to top.
void write_pfm(const std::string& path, const FloatPicture& pic) {
    static_assert(std::endian::native == std::endian::little);
    std::ofstream out(path, std::ios::binary);
    out << (pic.channels == 3 ? "PF" : "Pf") << "\n" << pic.width << " " << pic.height << "\n-1.0\n";
    const std::size_t row = static_cast<std::size_t>(pic.width) * pic.channels;
    for (int y = pic.height - 1; y >= 0; --y) {
        out.write(reinterpret_cast<const char*>(&pic.samples[row * y]), static_cast<std::streamsize>(row * sizeof(float)));
    }
}

FloatPicture read_pfm(const std::string& path) {
    const std::vector<std::uint8_t> bytes = testutil::read_bytes(path);
    std::istringstream head(std::string(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 64)));
    std::string magic;
    FloatPicture pic;
    double scale = 0;
    head >> magic >> pic.width >> pic.height >> scale;
    head.get();  // the one white-space byte before the samples
    pic.channels = magic == "PF" ? 3 : 1;
    const std::size_t start = static_cast<std::size_t>(head.tellg()), row = static_cast<std::size_t>(pic.width) * pic.channels;
    EXPECT_EQ(bytes.size(), start + row * pic.height * 4);
    if (bytes.size() != start + row * pic.height * 4) return {};
    pic.samples.resize(row * pic.height);
    for (int y = 0; y < pic.height; ++y) {
        for (std::size_t i = 0; i < row; ++i) {
            std::uint8_t b[4];
            std::memcpy(b, &bytes[start + (row * (pic.height - 1 - y) + i) * 4], 4);
            if (scale > 0) std::reverse(b, b + 4);  // big-endian
            std::memcpy(&pic.samples[row * y + i], b, 4);
        }
    }
    return pic;
}

// A float JPEG XL file straight from libjxl, for what a PFM cannot hold: alpha (the last
// channel), half floats.
std::vector<std::uint8_t> float_jxl(const FloatPicture& pic, bool alpha, bool half, bool lossless) {
    JxlEncoder* enc = JxlEncoderCreate(nullptr);
    JxlBasicInfo basic;
    JxlEncoderInitBasicInfo(&basic);
    basic.xsize = static_cast<std::uint32_t>(pic.width);
    basic.ysize = static_cast<std::uint32_t>(pic.height);
    basic.bits_per_sample = half ? 16 : 32;
    basic.exponent_bits_per_sample = half ? 5 : 8;
    basic.num_color_channels = static_cast<std::uint32_t>(pic.channels - (alpha ? 1 : 0));
    basic.num_extra_channels = alpha ? 1 : 0;
    basic.alpha_bits = alpha ? basic.bits_per_sample : 0;
    basic.alpha_exponent_bits = alpha ? basic.exponent_bits_per_sample : 0;
    basic.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, basic.num_color_channels == 1 ? JXL_TRUE : JXL_FALSE);
    JxlEncoderFrameSettings* settings = nullptr;
    const JxlPixelFormat format{static_cast<std::uint32_t>(pic.channels), JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
    std::vector<std::uint8_t> out(1 << 20);
    std::uint8_t* next = out.data();
    std::size_t avail = out.size();
    const bool ok = JxlEncoderSetBasicInfo(enc, &basic) == JXL_ENC_SUCCESS &&
                    JxlEncoderSetColorEncoding(enc, &srgb) == JXL_ENC_SUCCESS &&
                    (settings = JxlEncoderFrameSettingsCreate(enc, nullptr)) != nullptr &&
                    JxlEncoderSetFrameLossless(settings, lossless ? JXL_TRUE : JXL_FALSE) == JXL_ENC_SUCCESS &&
                    JxlEncoderAddImageFrame(settings, &format, pic.samples.data(), pic.samples.size() * 4) == JXL_ENC_SUCCESS &&
                    (JxlEncoderCloseInput(enc), JxlEncoderProcessOutput(enc, &next, &avail) == JXL_ENC_SUCCESS);
    JxlEncoderDestroy(enc);
    EXPECT_TRUE(ok) << "libjxl refused the test picture";
    out.resize(ok ? out.size() - avail : 0);
    return out;
}

// A float sample as an 8-bit writer must store it: clamped to 0..1, scaled, rounded.
int to_8bit(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Sample (x, y, c) of a decoded image in 8 bits ("I" holds the 16-bit value).
int sample_8bit(const Image& img, int x, int y, int c) {
    const std::uint8_t* row = img.row(y);
    if (img.mode() == Mode::I) {
        std::int32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return static_cast<int>(std::lround(v * 255.0 / 65535.0));
    }
    return row[x * img.pixel_bytes() + c];
}

// The largest difference between the image's first `channels` channels and the picture's.
int max_float_difference(const Image& img, const FloatPicture& pic, int first_channel, int channels) {
    if (img.width() != pic.width || img.height() != pic.height) return 256;
    int worst = 0;
    for (int y = 0; y < pic.height; ++y) {
        for (int x = 0; x < pic.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                worst = std::max(worst, std::abs(sample_8bit(img, x, y, first_channel + c) - to_8bit(pic.at(x, y, c))));
            }
        }
    }
    return worst;
}

}  // namespace

// Each picture decodes as djxl decodes it: within 2 levels in RGBA, the 16-bit grey one exactly.
TEST(JxlRead, MatchesTheReferenceDecoder) {
    testutil::TempDir tmp;
    const std::string rgb = tmp.file("rgb.png"), rgba = tmp.file("rgba.png"), grey = tmp.file("grey.png");
    save(testutil::pattern_image(Mode::RGB, 64, 48, 3), rgb);
    save(testutil::pattern_image(Mode::RGBA, 64, 48, 4), rgba);
    save(testutil::pattern_image(Mode::LA, 64, 48, 5), tmp.file("la.png"));
    sh("convert-im6.q16 -size 64x48 gradient:'#102030-#f0e0d0' -depth 16 " + q(tmp.file("deep.png")));
    sh("convert-im6.q16 -size 64x48 gradient: -colorspace Gray -depth 16 " + q(grey));
    // A JPEG that says it was taken on its side, carried over losslessly.
    save(testutil::pattern_image(Mode::RGB, 64, 48, 6), tmp.file("side.jpg"));
    sh("exiftool -q -overwrite_original -n -Orientation=6 " + q(tmp.file("side.jpg")));

    struct Case {
        const char* source;
        const char* options;
        Mode mode;
        int width, height;
    };
    const Case cases[] = {
        {"rgb.png", "-d 1", Mode::RGB, 64, 48},   {"rgba.png", "-d 0", Mode::RGBA, 64, 48},
        {"la.png", "-d 0", Mode::LA, 64, 48},     {"deep.png", "-d 1", Mode::RGB, 64, 48},
        {"grey.png", "-d 0", Mode::I, 64, 48},    {"side.jpg", "", Mode::RGB, 48, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string file = tmp.file(std::string(c.source) + ".jxl"), reference = tmp.file(std::string(c.source) + ".out.png");
        sh("cjxl " + q(tmp.file(c.source)) + " " + q(file) + " " + c.options + " >/dev/null");
        sh("djxl " + q(file) + " " + q(reference) + " >/dev/null");
        ImageFile opened = ImageFile::open(file);
        EXPECT_EQ(opened.format(), "JXL");
        EXPECT_EQ(opened.mode(), c.mode);
        EXPECT_EQ(opened.width(), c.width);
        EXPECT_EQ(opened.height(), c.height);
        EXPECT_EQ(opened.info().count(key::icc_profile), 1u);
        const Image img = opened.image();
        const Image ref = load(reference);
        if (c.width == 48) {
            // The pixels stand upright, so the EXIF kept with them must say so too.
            write_bytes(tmp.file("exif.tif"), bytes_at(img.info(), key::exif));
            std::string tag;
            testutil::run_command("exiftool -n -s3 -Orientation " + q(tmp.file("exif.tif")), &tag);
            EXPECT_EQ(tag, "1\n");
        }
        if (c.mode == Mode::I) {
            EXPECT_TRUE(img.same_pixels(ref));
            EXPECT_TRUE(img.same_pixels(load(grey)));  // lossless
        } else {
            EXPECT_LE(testutil::max_difference(img, ref), 2);
        }
    }
}

// Floating-point samples come out as djxl gives them, clamped to 0..1 and rounded to 8 bits in
// the file's own colour space, whose profile goes along. djxl 0.7 writes float pictures right
// only as PFM of 32-bit floats without alpha (its 8 and 16-bit writers store 16-bit samples
// in the wrong byte order, whatever --bits_per_sample asks, and it writes no PFM for half
// floats or alpha), so that output, rounded here, is the reference where there is one;
// lossless files are held to their own samples, alpha included.
TEST(JxlRead, FloatSamplesMatchTheReferenceDecoder) {
    testutil::TempDir tmp;
    struct Case {
        const char* what;
        int colour;           // 1 grey, 3 RGB
        bool alpha;
        bool from_pfm;        // made by cjxl from a PFM, else by libjxl here
        const char* options;  // cjxl's
        bool half;
        bool lossless;
        Mode mode;
    };
    const Case cases[] = {
        {"RGB from a PFM", 3, false, true, "-d 0", false, true, Mode::RGB},
        {"grey from a PFM", 1, false, true, "-d 0", false, true, Mode::I},
        {"RGB from a PFM, lossy", 3, false, true, "-d 1", false, false, Mode::RGB},
        {"grey from a PFM, lossy", 1, false, true, "-d 1", false, false, Mode::I},
        {"linear-light RGB from a PFM", 3, false, true, "-d 0 -x color_space=RGB_D65_SRG_Rel_Lin", false, true, Mode::RGB},
        {"RGB in half floats", 3, false, false, "", true, true, Mode::RGB},
        {"RGB with alpha", 3, true, false, "", false, true, Mode::RGBA},
        {"grey with alpha", 1, true, false, "", false, true, Mode::LA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FloatPicture source = float_picture(64, 48, c.colour + (c.alpha ? 1 : 0));
        const std::string file = tmp.file("float.jxl"), reference = tmp.file("reference.pfm"), icc = tmp.file("reference.icc");
        if (c.from_pfm) {
            write_pfm(tmp.file("source.pfm"), source);
            sh("cjxl " + q(tmp.file("source.pfm")) + " " + q(file) + " " + c.options + " >/dev/null 2>&1");
        } else {
            write_bytes(file, float_jxl(source, c.alpha, c.half, c.lossless));
        }
        std::string described;
        testutil::run_command("jxlinfo " + q(file), &described);
        EXPECT_NE(described.find(c.half ? "16-bit float" : "32-bit float"), std::string::npos) << described;

        ImageFile opened = ImageFile::open(file);
        EXPECT_EQ(opened.mode(), c.mode);
        const Image img = opened.image();
        if (c.lossless) {
            EXPECT_EQ(max_float_difference(img, source, 0, source.channels), 0);
        }
        if (c.alpha || c.half) continue;  // no reference from djxl
        sh("djxl " + q(file) + " " + q(reference) + " --icc_out=" + q(icc) + " >/dev/null 2>&1");
        EXPECT_LE(max_float_difference(img, read_pfm(reference), 0, c.colour), 2);
        // The pixels are described as djxl describes its output: for the linear-light file a
        // linear profile, so the picture is shown and converted right.
        EXPECT_EQ(bytes_at(img.info(), key::icc_profile), testutil::read_bytes(icc));
    }
}

// An animation: one composed canvas per frame, in any order, with its duration.
TEST(JxlRead, AnimationPresentsEveryFrame) {
    testutil::TempDir tmp;
    const std::string gif = tmp.file("anim.gif"), jxl = tmp.file("anim.jxl");
    sh("convert-im6.q16 -size 40x30 -delay 10 xc:red -delay 20 \\( xc:red -fill blue -draw 'rectangle 5,5 20,20' \\) "
       "-delay 30 \\( xc:lime -fill white -draw 'circle 20,15 25,15' \\) -loop 0 " + q(gif));
    sh("cjxl " + q(gif) + " " + q(jxl) + " >/dev/null");
    ImageFile source = ImageFile::open(gif);
    ImageFile file = ImageFile::open(jxl);
    EXPECT_EQ(file.format(), "JXL");
    const std::int64_t durations[] = {100, 200, 300};
    for (int n : {2, 0, 1}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(file.seek(n));
        ASSERT_TRUE(source.seek(n));
        const Image frame = file.image();
        EXPECT_EQ(frame.width(), 40);
        EXPECT_EQ(frame.height(), 30);
        EXPECT_EQ(testutil::max_difference(frame, source.image()), 0);
        EXPECT_EQ(std::get<std::int64_t>(frame.info().at("duration")), durations[n]);
        EXPECT_EQ(std::get<std::int64_t>(frame.info().at("loop")), 0);
    }
    EXPECT_FALSE(file.seek(3));
}

// What we write, djxl reads; 100 is lossless; lower quality means a smaller file.
TEST(JxlWrite, OurFilesReadBackInDjxl) {
    testutil::TempDir tmp;
    for (Mode mode : {Mode::RGB, Mode::RGBA, Mode::L, Mode::LA}) {
        SCOPED_TRACE(mode_name(mode));
        const Image img = testutil::pattern_image(mode, 64, 48, 7);
        const std::string lossless = tmp.file("lossless.jxl"), reference = tmp.file("ref.png");
        save(img, lossless, quality(100));
        sh("djxl " + q(lossless) + " " + q(reference) + " >/dev/null");
        EXPECT_EQ(testutil::max_difference(load(reference), img), 0);
        const Image back = load(lossless);
        EXPECT_EQ(back.mode(), mode);
        EXPECT_TRUE(back.same_pixels(img));

        save(img, tmp.file("q90.jxl"));  // default quality: visually lossless
        sh("djxl " + q(tmp.file("q90.jxl")) + " " + q(reference) + " >/dev/null");
        const Image lossy = load(tmp.file("q90.jxl"));
        EXPECT_LE(testutil::max_difference(lossy, load(reference)), 2);
        EXPECT_LT(fs::file_size(tmp.file("q90.jxl")), fs::file_size(lossless));
        save(img, tmp.file("q20.jxl"), quality(20));
        EXPECT_LT(fs::file_size(tmp.file("q20.jxl")), fs::file_size(tmp.file("q90.jxl")));
    }
}

TEST(JxlWrite, KeepsProfileExifAndXmp) {
    testutil::TempDir tmp;
    save(testutil::pattern_image(Mode::RGB, 16, 16), tmp.file("plain.jxl"));
    const Bytes icc = bytes_at(ImageFile::open(tmp.file("plain.jxl")).info(), key::icc_profile);
    Image img = testutil::pattern_image(Mode::RGB, 16, 16);
    const std::string tiff("II*\0\x08\0\0\0\0\0", 10);
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    img.info()[key::icc_profile] = icc;
    img.info()[key::exif] = Bytes(tiff.begin(), tiff.end());
    img.info()[key::xmp] = packet;
    save(img, tmp.file("meta.jxl"), quality(100));
    ImageFile file = ImageFile::open(tmp.file("meta.jxl"));
    const Metadata info = file.info();
    EXPECT_EQ(bytes_at(info, key::icc_profile), icc);
    EXPECT_EQ(bytes_at(info, key::exif), Bytes(tiff.begin(), tiff.end()));
    EXPECT_EQ(std::get<std::string>(info.at(key::xmp)), packet);
    EXPECT_EQ(file.image().info(), info);
    sh("djxl " + q(tmp.file("meta.jxl")) + " " + q(tmp.file("meta.png")) + " >/dev/null");

    for (Mode m : {Mode::P, Mode::CMYK, Mode::I}) {
        EXPECT_THROW(save(Image(m, 4, 4), tmp.file("x.jxl")), Error) << mode_name(m);
    }
    EXPECT_THROW(save(img, tmp.file("x.jxl"), quality(0)), Error);
    EXPECT_FALSE(fs::exists(tmp.file("x.jxl")));
}

// Cut or spoilt files fail with one line; a size beyond 2^28 pixels is refused on open.
TEST(JxlRead, DamagedAndHugeFilesFailCleanly) {
    Image img = testutil::pattern_image(Mode::RGBA, 24, 16);
    img.info()[key::exif] = Bytes{'I', 'I', '*', 0, 8, 0, 0, 0, 0, 0};  // a container with boxes too
    for (int q : {90, 100}) {
        const std::vector<std::uint8_t> good = encode_to_memory(img, "JXL", quality(q));
        for (std::size_t n = 0; n < good.size(); n += 5) {
            testutil::decode_every_frame_or_error("JXL", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
        }
        for (std::size_t i = 0; i < good.size(); i += 2) {
            std::vector<std::uint8_t> bad = good;
            bad[i] ^= 0x5A;
            testutil::decode_every_frame_or_error("JXL", bad);
        }
        testutil::TempDir tmp;
        write_bytes(tmp.file("cut.jxl"), std::vector<std::uint8_t>(good.begin(), good.end() - 20));
        try {
            ImageFile file = ImageFile::open(tmp.file("cut.jxl"));
            (void)file.image();
            ADD_FAILURE() << "a cut file decoded";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }

    auto data = [](std::vector<std::uint8_t> bytes) { return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)); };
    // The same header with a modest size fails later, on the missing frame: the limit is what
    // stops the large one.
    for (std::uint32_t side : {300u, 200000u}) {
        try {
            (void)open_jxl(data(codestream_claiming(side, side)));
            ADD_FAILURE() << "a header without a frame opened";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).find("exceeds the limit") != std::string::npos, side > 20000) << e.what();
        }
    }
}
