// SPDX-License-Identifier: MIT
// Plume's capability table: each claim it makes about a format (its extensions, transparency,
// quality, camera data) is made to happen with a file written and read back, and each claim
// it does not make is seen not to hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "plume/exif.h"
#include "plume/file.h"
#include "plume/formats.h"
#include "plume/metadata.h"
#include "plume/ops.h"
#include "test_util.h"

using namespace plume;

namespace {

// EXIF with one entry: Make "Corvid".
const Bytes kCameraExif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x0F, 0x01, 2, 0, 7, 0, 0, 0,
                           26, 0, 0, 0, 0, 0, 0, 0, 'C', 'o', 'r', 'v', 'i', 'd', 0};

// The formats this machine writes (the table says which it cannot).
std::vector<const Format*> written_here() {
    std::vector<const Format*> found;
    for (const Format& format : formats()) {
        if (format.encoder_present()) found.push_back(&format);
    }
    return found;
}

}  // namespace

TEST(Formats, NamesAndLookUp) {
    ASSERT_EQ(formats().size(), codecs().size());
    for (std::size_t i = 0; i < formats().size(); ++i) EXPECT_EQ(formats()[i].name, codecs()[i].name);
    ASSERT_NE(find_format("webp"), nullptr);
    EXPECT_EQ(find_format("webp")->name, "WEBP");
    EXPECT_EQ(find_format("WEB"), nullptr);
    for (const Format& format : formats()) {
        EXPECT_TRUE(format.reads) << format.name;
        if (!format.writes) {
            EXPECT_FALSE(format.encoder_present()) << format.name;
        }
    }
}

// Every extension of a format selects it on saving, and the file reads back as that format.
TEST(Formats, ExtensionsSelectTheFormat) {
    testutil::TempDir dir;
    const Image image = testutil::pattern_image(Mode::RGB, 16, 16);
    for (const Format* format : written_here()) {
        for (const std::string& extension : format->extensions) {
            const std::string path = dir.file("picture" + extension);
            save(image, path);
            EXPECT_EQ(ImageFile::open(path).format(), format->name) << extension;
        }
    }
}

TEST(Formats, TransparencyIsKeptWhereClaimed) {
    testutil::TempDir dir;
    Image image = testutil::pattern_image(Mode::RGBA, 16, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) image.mutable_row(y)[4 * x + 3] = x < 8 ? 0 : 255;
    }
    for (const Format* format : written_here()) {
        const std::string path = dir.file("alpha" + format->extensions[0]);
        bool kept = false;
        try {
            save(image, path);
            const Image back = convert(load(path), Mode::RGBA);
            // Lossy encoders may move alpha a little; transparent stays well below opaque.
            kept = back.row(4)[4 * 2 + 3] < 32 && back.row(4)[4 * 12 + 3] > 223;
        } catch (const Error&) {
            kept = false;  // a format without transparency may refuse the mode
        }
        EXPECT_EQ(kept, format->transparency) << format->name;
    }
}

TEST(Formats, QualityChangesTheFileWhereClaimed) {
    const Image image = testutil::pattern_image(Mode::RGB, 32, 32);
    for (const Format* format : written_here()) {
        SaveOptions low;
        low.quality = 20;
        SaveOptions high;
        high.quality = 90;
        const bool differs = encode_to_memory(image, format->name, low) != encode_to_memory(image, format->name, high);
        EXPECT_EQ(differs, format->quality) << format->name;
    }
}

TEST(Formats, CameraDataTravelsWhereClaimed) {
    testutil::TempDir dir;
    Image image = testutil::pattern_image(Mode::RGB, 16, 16);
    image.info()[key::exif] = kCameraExif;
    for (const Format* format : written_here()) {
        const std::string path = dir.file("camera" + format->extensions[0]);
        save(image, path);
        const Metadata info = ImageFile::open(path).info();
        const auto found = info.find(key::exif);
        const bool kept = found != info.end() && exif_facts(std::get<Bytes>(found->second)).value_or(ExifFacts{}).make ==
                                                     "Corvid";
        EXPECT_EQ(kept, format->camera_data) << format->name;
    }
}
