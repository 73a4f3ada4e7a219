// SPDX-License-Identifier: MIT
// WebP: the conformance files, animations, round trips checked by webpinfo, damaged data.
#include <gtest/gtest.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "plume/error.h"
#include "plume/file.h"
#include "test_util.h"

using namespace plume;
using testutil::read_bytes;
using testutil::write_bytes;
namespace fs = std::filesystem;

namespace {

// Checks reading and writing of WebP against results the reader did not produce: a list of md5
// sums, pictures unpacked by the convert tool, files made by libwebp's encoder, and what webpinfo
// reports. Colour comparisons go through one flat RGBA form, so RGB and RGBA pictures can be
// measured alike. Tests that need the corpus ask for it first, while the others draw their
// pictures in code and write to a temporary folder. The generated animation carries both its
// encoded bytes and its source frames, and serves the frame test and the damage test.
fs::path webp_corpus() { return testutil::corpus_dir() / "libwebp-test-data"; }


// RGBA bytes of any "RGB" or "RGBA" image.
std::vector<std::uint8_t> rgba_bytes(const Image& img) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(img.width()) * img.height() * 4);
    for (int y = 0; y < img.height(); ++y) {
        const std::uint8_t* p = img.row(y);
        for (int x = 0; x < img.width(); ++x) {
            if (img.mode() == Mode::RGBA) {
                out.insert(out.end(), p + x * 4, p + x * 4 + 4);
            } else {
                // An opaque alpha is filled in so that an RGB picture compares equal to an RGBA
                // one with the same colours. This branch takes three bytes a pixel, so the mode
                // must be RGB.
                out.insert(out.end(), {p[x * 3], p[x * 3 + 1], p[x * 3 + 2], 255});
            }
        }
    }
    return out;
}

// A smooth test picture; for "RGBA" the alpha is a ramp with a fully transparent corner.
Image picture(Mode mode, int w, int h) {
    Image img(mode, w, h);
    const int bands = band_count(mode);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* p = img.mutable_row(y);
        for (int x = 0; x < w; ++x, p += bands) {
            // The ramps are gentle so that lossy coding stays within the small tolerances asked
            // for below, and they stay inside a byte: at width 64 this one runs from 40 to 40 +
            // 160 * 63 / 64 = 197.
            p[0] = static_cast<std::uint8_t>(40 + 160 * x / w);
            p[1] = static_cast<std::uint8_t>(30 + 180 * y / h);
            p[2] = static_cast<std::uint8_t>(200 - 100 * (x + y) / (w + h));
            // At 64x48 the transparent corner is x below 16 and y below 12; beside it alpha starts
            // at 255 * 16 / 63 = 64 and reaches 255 in the last column. Dividing by w - 1 means an
            // RGBA picture must be at least 2 wide.
            if (bands == 4) p[3] = (x < w / 4 && y < h / 4) ? 0 : static_cast<std::uint8_t>(255 * x / (w - 1));
        }
    }
    return img;
}

// The value is not checked here, so the refusal test can pass 0 and 101 through to save.
SaveOptions quality(int q) {
    SaveOptions options;
    options.quality = q;
    return options;
}

// Both figures are per colour channel, not per pixel: an error of 6 in red alone gives a worst of
// 6 and adds 2 to that pixel's average. Alpha is reported apart from them.
struct Difference {
    double mean = 0;
    int worst = 0;
};

// Colour difference over pixels that are visible in a (alpha above 0), and the largest alpha one.
Difference colour_difference(const Image& a, const Image& b, int* alpha_worst = nullptr) {
    // The loop runs over the length of x and indexes y with it, so b needs at least as many pixels
    // as a.
    const std::vector<std::uint8_t> x = rgba_bytes(a), y = rgba_bytes(b);
    Difference d;
    std::size_t n = 0;
    if (alpha_worst) *alpha_worst = 0;
    for (std::size_t i = 0; i < x.size(); i += 4) {
        // Alpha is measured before transparent pixels are skipped, so a pixel that was transparent
        // in a and gained alpha in b still counts.
        if (alpha_worst) *alpha_worst = std::max(*alpha_worst, std::abs(x[i + 3] - y[i + 3]));
        // Colour under zero alpha cannot be seen, and a WebP encoder may change it to save space.
        if (x[i + 3] == 0) continue;
        for (int k = 0; k < 3; ++k) {
            const int e = std::abs(x[i + k] - y[i + k]);
            d.mean += e, d.worst = std::max(d.worst, e), ++n;
        }
    }
    // With no visible pixel n is 0; dividing by 1 instead leaves the mean at 0.
    d.mean /= std::max<std::size_t>(n, 1);
    return d;
}

// Runs the tool on a file and expects both a zero exit status and its all-clear phrase, then
// returns the report so a caller can look for chunk or format names in it. The path goes between
// single quotes, so it must not contain one.
std::string webpinfo(const std::string& path) {
    std::string out;
    EXPECT_EQ(testutil::run_command("webpinfo '" + path + "' 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("No error detected"), std::string::npos) << out;
    return out;
}


// A lossless three-frame animation (16x12) written by libwebp's animation encoder.
struct Animation {
    std::vector<std::uint8_t> bytes;
    // The full pictures a viewer should see, in order, whatever smaller rectangles the encoder
    // chose to store.
    std::vector<Image> frames;
};

// Successive frames differ only in small areas, so the encoder may store just the changed part,
// and a reader must compose each frame on what came before to get these pictures back.
Animation make_animation() {
    Animation a;
    Image f0(Mode::RGBA, 16, 12);
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            std::uint8_t* p = f0.mutable_row(y) + x * 4;
            p[0] = 220, p[1] = static_cast<std::uint8_t>(x * 16), p[2] = 30, p[3] = 255;
        }
    }
    Image f1 = f0.copy();  // a green square, and a transparent hole
    for (int y = 2; y < 6; ++y) {
        for (int x = 2; x < 6; ++x) {
            std::uint8_t* p = f1.mutable_row(y) + x * 4;
            p[0] = 0, p[1] = 200, p[2] = 0;
        }
    }
    // These nine pixels go from opaque to fully transparent. Blending over the previous frame
    // cannot do that, so the reader must also handle areas that replace what is below.
    for (int y = 6; y < 9; ++y) {
        for (int x = 10; x < 13; ++x) std::fill_n(f1.mutable_row(y) + x * 4, 4, 0);
    }
    Image f2 = f1.copy();  // the hole half filled with translucent blue, the square gone
    for (int y = 2; y < 6; ++y) {
        for (int x = 2; x < 6; ++x) std::copy_n(f0.row(y) + x * 4, 4, f2.mutable_row(y) + x * 4);
    }
    // Only columns 10 and 11 of the hole are filled; column 12 stays transparent.
    for (int y = 6; y < 9; ++y) {
        for (int x = 10; x < 12; ++x) {
            std::uint8_t* p = f2.mutable_row(y) + x * 4;
            p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 128;
        }
    }
    a.frames = {f0, f1, f2};

    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    // The frame test expects this count back as the "loop" entry.
    options.anim_params.loop_count = 3;
    WebPAnimEncoder* enc = WebPAnimEncoderNew(16, 12, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    // Lossless coding is what lets the frame test demand a difference of 0; exact also keeps the
    // colours under transparent pixels.
    config.lossless = 1;
    config.exact = 1;
    // Start times in milliseconds, not durations.
    const int timestamps[] = {0, 100, 250};
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        WebPPicture pic;
        WebPPictureInit(&pic);
        // use_argb has to be set before the import, or the pixels would be converted to YUV and
        // lose precision.
        pic.width = 16, pic.height = 12, pic.use_argb = 1;
        WebPPictureImportRGBA(&pic, a.frames[i].data(), 16 * 4);
        EXPECT_TRUE(WebPAnimEncoderAdd(enc, &pic, timestamps[i], &config));
        WebPPictureFree(&pic);
    }
    // A null frame only marks where the last one ends, so the durations come to 100, 250 - 100 =
    // 150 and 400 - 250 = 150.
    WebPAnimEncoderAdd(enc, nullptr, 400, nullptr);
    WebPData data;
    WebPDataInit(&data);
    EXPECT_TRUE(WebPAnimEncoderAssemble(enc, &data));
    // The bytes are copied out before WebPDataClear frees them.
    a.bytes.assign(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(enc);
    return a;
}

}  // namespace

TEST(WebPRead, ConformanceFilesMatchTheirChecksums) {
    const fs::path dir = webp_corpus();
    REQUIRE_CORPUS_PATH(dir / "libwebp_tests.md5");
    std::map<std::string, std::string> expected;  // "name.webp.pam" -> md5
    std::ifstream list(dir / "libwebp_tests.md5");
    for (std::string sum, name; list >> sum >> name;) expected[name] = sum;

    // Each decode in the form libwebp's own tool writes (PAM for "RGBA", PPM for "RGB"), hashed
    // by md5sum.
    testutil::TempDir tmp;
    int files = 0;
    for (const auto& [name, sum] : expected) {
        // Only the ".pam" entries name files to decode, so "a.webp.pam" leads to "a.webp". The
        // length test comes first because the subtraction would wrap on a shorter name.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".pam") != 0) continue;
        const std::string webp = name.substr(0, name.size() - 4);
        SCOPED_TRACE(webp);
        ++files;
        Image img;
        try {
            ImageFile file = ImageFile::open((dir / webp).string());
            EXPECT_EQ(file.format(), "WEBP");
            img = file.image();
            EXPECT_EQ(img.mode(), file.mode());
            // A still picture has frame 0 only.
            EXPECT_FALSE(file.seek(1));
        } catch (const Error& e) {
            // The loop goes on to the next file. Nothing is written for this one, so the matched
            // count falls short as well.
            ADD_FAILURE() << e.what();
            continue;
        }
        std::ostringstream header;
        // The sum covers the whole file, so the header must agree to the last byte with the one
        // libwebp's tool writes.
        if (img.mode() == Mode::RGBA) {
            header << "P7\nWIDTH " << img.width() << "\nHEIGHT " << img.height()
                   << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        } else {
            header << "P6\n" << img.width() << " " << img.height() << "\n255\n";
        }
        const std::string h = header.str();
        std::vector<std::uint8_t> bytes(h.begin(), h.end());
        bytes.insert(bytes.end(), img.data(), img.data() + img.byte_size());
        write_bytes(tmp.file(webp + (img.mode() == Mode::RGBA ? ".pam" : ".ppm")), bytes);
    }
    // A fixed count keeps an empty or shortened list from passing with nothing tested.
    EXPECT_EQ(files, 96);
    std::string out;
    // Running inside the folder makes md5sum print bare names, which are the keys of the map; the
    // pattern takes in both .pam and .ppm.
    ASSERT_EQ(testutil::run_command("cd '" + tmp.path().string() + "' && md5sum *.p?m", &out), 0);
    std::istringstream lines(out);
    int matched = 0;
    for (std::string sum, name; lines >> sum >> name;) {
        EXPECT_EQ(sum, expected[name]) << name;
        // A name absent from the list yields an empty string here, which equals no sum, so it is
        // not counted.
        matched += sum == expected[name];
    }
    EXPECT_EQ(matched, 96);
}

TEST(WebPRead, LosslessVectorsDecodeToTheirPictures) {
    const fs::path dir = webp_corpus();
    REQUIRE_CORPUS_PATH(dir / "grid.png");
    for (const char* reference : {"grid", "peak"}) {
        std::string want;
        ASSERT_EQ(testutil::run_command("convert '" + (dir / (std::string(reference) + ".png")).string() + "' -depth 8 rgba:-", &want), 0);
        // Set 1 holds encodings of grid.png and set 2 of peak.png, sixteen each, and each must
        // decode to the same pixels.
        const int set = std::string(reference) == "grid" ? 1 : 2;
        for (int i = 0; i < 16; ++i) {
            const std::string name = "lossless_vec_" + std::to_string(set) + "_" + std::to_string(i) + ".webp";
            SCOPED_TRACE(name);
            const Image img = load((dir / name).string());
            const std::vector<std::uint8_t> got = rgba_bytes(img);
            // This has to stop the test on a mismatch, since std::equal below reads as many bytes
            // from want as got has.
            ASSERT_EQ(got.size(), want.size());
            EXPECT_TRUE(std::equal(got.begin(), got.end(), reinterpret_cast<const std::uint8_t*>(want.data())));
        }
    }
    const Image transformed = load((dir / "lossless_color_transform.webp").string());
    EXPECT_EQ(transformed.mode(), Mode::RGB);
    EXPECT_EQ(transformed.width(), 512);
}

TEST(WebPRead, AnimationPresentsEveryComposedFrame) {
    const Animation anim = make_animation();
    testutil::TempDir tmp;
    const std::string path = tmp.file("anim.webp");
    write_bytes(path, anim.bytes);
    EXPECT_NE(webpinfo(path).find("Animation: 1"), std::string::npos);

    ImageFile file = ImageFile::open(path);
    EXPECT_EQ(file.width(), 16);
    EXPECT_EQ(file.height(), 12);
    EXPECT_EQ(file.mode(), Mode::RGBA);
    const std::int64_t durations[] = {100, 150, 150};
    for (int n : {0, 1, 2, 0, 2}) {  // forwards, then back to the start, then a jump
        SCOPED_TRACE(n);
        ASSERT_TRUE(file.seek(n));
        const Metadata header = file.info();  // from the chunks, before any pixel is decoded
        const Image img = file.image();
        EXPECT_EQ(header, img.info());
        ASSERT_EQ(img.mode(), Mode::RGBA);
        int alpha_worst = 0;
        const Difference d = colour_difference(anim.frames[static_cast<std::size_t>(n)], img, &alpha_worst);
        EXPECT_EQ(d.worst, 0);
        EXPECT_EQ(alpha_worst, 0);
        EXPECT_EQ(std::get<std::int64_t>(img.info().at("duration")), durations[n]);
        EXPECT_EQ(std::get<std::int64_t>(img.info().at("loop")), 3);
    }
    // Seeking past the last frame is answered with false rather than an exception.
    EXPECT_FALSE(file.seek(3));
}

TEST(WebPWrite, RoundTripsWithinLossyTolerance) {
    testutil::TempDir tmp;
    for (Mode mode : {Mode::RGB, Mode::RGBA}) {
        SCOPED_TRACE(mode_name(mode));
        Image img = picture(mode, 64, 48);
        const std::string path = tmp.file("a.webp");
        save(img, path);
        const std::string info = webpinfo(path);
        // With no options given, saving is lossy.
        EXPECT_NE(info.find("Format: Lossy"), std::string::npos) << info;

        ImageFile file = ImageFile::open(path);
        EXPECT_EQ(file.mode(), mode);
        const Image back = file.image();
        ASSERT_EQ(back.width(), 64);
        ASSERT_EQ(back.height(), 48);
        int alpha_worst = 0;
        const Difference d = colour_difference(img, back, &alpha_worst);
        EXPECT_LT(d.mean, 2.0);
        EXPECT_LT(d.worst, 16);
        EXPECT_EQ(alpha_worst, 0);  // alpha is compressed losslessly

        // Quality trades size for fidelity.
        save(img, tmp.file("q10.webp"), quality(10));
        save(img, tmp.file("q100.webp"), quality(100));
        // Both comparisons are strict, so an encoder that ignored the quality setting would fail
        // them with equal results.
        EXPECT_LT(fs::file_size(tmp.file("q10.webp")), fs::file_size(tmp.file("q100.webp")));
        EXPECT_LT(colour_difference(img, load(tmp.file("q100.webp"))).mean, colour_difference(img, load(tmp.file("q10.webp"))).mean);
    }
}

TEST(WebPWrite, KeepsTheIccProfileAndReadsExif) {
    testutil::TempDir tmp;
    Image img = picture(Mode::RGB, 20, 10);
    Bytes icc(300);
    // The values wrap at 256 (entry 37 is 259 - 256 = 3) and include zero bytes, so a profile cut
    // at a zero would show.
    for (std::size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<std::uint8_t>(i * 7);
    img.info()[key::icc_profile] = icc;
    const std::string path = tmp.file("icc.webp");
    save(img, path);
    const std::string info = webpinfo(path);
    EXPECT_NE(info.find("ICCP"), std::string::npos) << info;
    const Image back = load(path);
    EXPECT_EQ(std::get<Bytes>(back.info().at(key::icc_profile)), icc);

    // EXIF added by libwebp's own tool comes back without an "Exif" prefix.
    const std::string tiff("II*\0\x08\0\0\0\0\0", 10);
    // Ten bytes make a minimal TIFF: the "II" byte order, 42, a directory offset of 8 and a
    // directory of 0 entries. The length is spelled out above because the text contains zero
    // bytes.
    write_bytes(tmp.file("exif.bin"), std::vector<std::uint8_t>(tiff.begin(), tiff.end()));
    ASSERT_EQ(testutil::run_command("webpmux -set exif '" + tmp.file("exif.bin") + "' '" + path + "' -o '" +
                                    tmp.file("exif.webp") + "' >/dev/null 2>&1"),
              0);
    const Image with_exif = load(tmp.file("exif.webp"));
    // The metadata available on opening must agree with what comes with the decoded picture.
    EXPECT_EQ(ImageFile::open(tmp.file("exif.webp")).info(), with_exif.info());
    EXPECT_EQ(std::get<Bytes>(with_exif.info().at(key::exif)), Bytes(tiff.begin(), tiff.end()));
    EXPECT_EQ(std::get<Bytes>(with_exif.info().at(key::icc_profile)), icc);
}

TEST(WebPWrite, RefusesWhatItCannotStore) {
    testutil::TempDir tmp;
    for (Mode m : {Mode::L, Mode::P, Mode::One, Mode::LA, Mode::CMYK, Mode::F}) {
        try {
            save(Image(m, 4, 4), tmp.file("x.webp"));
            // Reached only when save did not throw.
            ADD_FAILURE() << "saved mode " << mode_name(m);
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("WEBP cannot store"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(save(picture(Mode::RGB, 4, 4), tmp.file("x.webp"), quality(0)), Error);
    EXPECT_THROW(save(picture(Mode::RGB, 4, 4), tmp.file("x.webp"), quality(101)), Error);
    EXPECT_THROW(save(Image(Mode::RGB, 0, 0), tmp.file("x.webp")), Error);
    // One more than 16383, the longest side WebP can hold.
    EXPECT_THROW(save(Image(Mode::RGB, 16384, 1), tmp.file("x.webp")), Error);
    // The refused saves share this one name, so a single look shows that none of them left a file
    // behind.
    EXPECT_FALSE(fs::exists(tmp.file("x.webp")));
}

TEST(WebPRead, DamagedDataFailsCleanly) {
    const std::vector<std::uint8_t> still = encode_to_memory(picture(Mode::RGBA, 24, 16), "WEBP");
    const Animation anim = make_animation();
    for (const std::vector<std::uint8_t>* good : {&still, &anim.bytes}) {
        // Tries each shorter length from 0 up to one byte missing.
        for (std::size_t n = 0; n < good->size(); ++n) {
            testutil::decode_every_frame_or_error("WEBP", std::vector<std::uint8_t>(good->begin(), good->begin() + static_cast<std::ptrdiff_t>(n)));
        }
        // The first 12 bytes, the RIFF header with its size and the "WEBP" mark, are left intact
        // so that the damage reaches the chunks behind them.
        for (std::size_t i = 12; i < good->size(); ++i) {
            // A larger canvas is a legal file (and a slow one): it is tested below.
            if (good == &anim.bytes && i >= 24 && i < 30) continue;
            std::vector<std::uint8_t> bad = *good;
            // XOR with a nonzero value is certain to change the byte.
            bad[i] ^= 0x5A;
            testutil::decode_every_frame_or_error("WEBP", bad);
        }
    }
    // An animation canvas beyond the pixel limit is refused on open.
    ASSERT_EQ(std::string(anim.bytes.begin() + 12, anim.bytes.begin() + 16), "VP8X");
    std::vector<std::uint8_t> huge = anim.bytes;
    // In a VP8X chunk these six bytes hold the canvas width and height, three each and stored less
    // one, so the canvas becomes 16777216 on a side.
    std::fill(huge.begin() + 24, huge.begin() + 30, 0xFF);
    EXPECT_THROW(open_webp(std::make_shared<const std::vector<std::uint8_t>>(huge)), Error);

    // A cut file names its damage.
    try {
        // Opening and decoding stand in one try, so the error may come from either step.
        open_webp(std::make_shared<const std::vector<std::uint8_t>>(still.begin(), still.begin() + static_cast<std::ptrdiff_t>(still.size() / 2)))
            ->decode();
        ADD_FAILURE() << "a truncated file decoded";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("ends early"), std::string::npos) << e.what();
    }
}
