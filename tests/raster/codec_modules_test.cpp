// SPDX-License-Identifier: MIT
// The codecs with large libraries (HEIF/AVIF, JPEG XL, TIFF, WebP, GIF, JPEG 2000) and colour
// management as modules: loaded only once a file of theirs is used, and a clear error, naming
// what is missing, where a module cannot be found.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "plume/colour.h"
#include "plume/file.h"
#include "test_util.h"

using namespace plume;

namespace {

// Whether a file whose name contains part is mapped into this process.
bool mapped(const std::string& part) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream all;
    all << maps.rdbuf();
    return all.str().find(part) != std::string::npos;
}

}  // namespace

// First in this program: nothing before it may have loaded a module.
TEST(CodecModules, LoadOnlyWithTheirFormats) {
    if (!QUILLMERE_CODEC_MODULES) GTEST_SKIP() << "the codecs are linked in (QUILLMERE_CODEC_MODULES off)";
    testutil::TempDir dir;
    const Image picture = testutil::pattern_image(Mode::RGB, 32, 24);
    save(picture, dir.file("p.png"));
    save(picture, dir.file("p.jpg"));
    save(picture, dir.file("p.icns"));  // PNG pictures inside
    EXPECT_TRUE(load(dir.file("p.png")).same_pixels(picture));
    (void)load(dir.file("p.jpg"));
    (void)load(dir.file("p.icns"));
    for (const char* library : {"quillmere/plume-", "libheif", "libde265", "libjxl", "libhwy", "libtiff", "libwebp", "libgif",
                                "libopenjp2", "liblcms2", "libzstd"}) {
        EXPECT_FALSE(mapped(library)) << library << " is loaded after PNG, JPEG and ICNS alone";
    }

    save(picture, dir.file("p.tif"));
    EXPECT_TRUE(load(dir.file("p.tif")).same_pixels(picture));
    EXPECT_TRUE(mapped("plume-tiff.so"));
    EXPECT_TRUE(mapped("libtiff"));
    EXPECT_FALSE(mapped("liblcms2"));

    save(picture, dir.file("p.heic"));
    EXPECT_EQ(load(dir.file("p.heic")).width(), 32);
    EXPECT_TRUE(mapped("plume-heif.so"));
    EXPECT_TRUE(mapped("libheif"));
    EXPECT_FALSE(mapped("libjxl"));

    SaveOptions lossless;
    lossless.quality = 100;
    save(picture, dir.file("p.jxl"), lossless);
    EXPECT_TRUE(load(dir.file("p.jxl")).same_pixels(picture));
    EXPECT_TRUE(mapped("plume-jxl.so"));
    EXPECT_TRUE(mapped("libjxl"));
}

// Without the modules the program still starts, recognises the files and says what is missing;
// the formats are listed as read only.
TEST(CodecModules, MissingModuleNamesTheFormat) {
    if (!QUILLMERE_CODEC_MODULES) GTEST_SKIP() << "the codecs are linked in (QUILLMERE_CODEC_MODULES off)";
    testutil::TempDir dir;
    const std::filesystem::path empty = dir.path() / "no-modules";
    std::filesystem::create_directory(empty);
    const Image picture = testutil::pattern_image(Mode::RGB, 8, 8);
    save(picture, dir.file("p.png"));
    save(picture, dir.file("p.heic"));
    save(picture, dir.file("p.jxl"));
    save(picture, dir.file("p.webp"));
    Image tagged = picture;
    tagged.info()[key::icc_profile] = srgb_profile();
    save(tagged, dir.file("tagged.png"));
    const auto cli = [&](const std::string& args, std::string* out) {
        return testutil::run_command("QUILLMERE_MODULE_DIR=" + testutil::q(empty.string()) + " " + QUILLMERE_CLI + " " +
                                         args + " 2>&1",
                                     out);
    };
    const std::string absent = " is not in " + empty.string();
    struct Case {
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {"info " + dir.file("p.heic"), "HEIF support is not installed: plume-heif.so" + absent},
        {"info " + dir.file("p.jxl"), "JPEG XL support is not installed: plume-jxl.so" + absent},
        {"convert " + dir.file("p.png") + " " + dir.file("out.avif"), "AVIF support is not installed: plume-heif.so" + absent},
        {"convert " + dir.file("p.png") + " " + dir.file("out.jxl"), "JPEG XL support is not installed: plume-jxl.so" + absent},
        {"info " + dir.file("p.webp"), "WebP support is not installed: plume-webp.so" + absent},
        {"convert " + dir.file("p.png") + " " + dir.file("out.tif"), "TIFF support is not installed: plume-tiff.so" + absent},
        {"convert " + dir.file("tagged.png") + " " + dir.file("out.png") + " --colour srgb",
         "Colour management support is not installed: plume-colour.so" + absent},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_NE(cli(c.args, &out), 0) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << " said: " << out;
    }
    // A module that cannot be loaded (here not a library at all) gives the loader's reason.
    testutil::write_bytes(empty / "plume-heif.so", {'n', 'o', 't', '\n'});
    std::string out;
    EXPECT_NE(cli("info " + dir.file("p.heic"), &out), 0);
    EXPECT_NE(out.find("HEIF support is not installed: " + (empty / "plume-heif.so").string() + ":"), std::string::npos)
        << out;
    ASSERT_EQ(cli("info " + dir.file("p.png"), &out), 0) << out;
    ASSERT_EQ(cli("formats", &out), 0) << out;
    EXPECT_NE(out.find("HEIF heic,heif,hif read\n"), std::string::npos) << out;
    EXPECT_NE(out.find("AVIF avif read\n"), std::string::npos) << out;
}
