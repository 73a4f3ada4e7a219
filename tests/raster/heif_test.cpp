// SPDX-License-Identifier: MIT
// HEIF and AVIF: files made by the system's encoders read as their own decoders read them,
// the file's rotation applied, sniffing by brands, our files read by those decoders, damage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "raster/error.h"
#include "raster/file.h"
#include "raster/ops.h"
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
