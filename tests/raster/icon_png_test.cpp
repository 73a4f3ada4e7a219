// SPDX-License-Identifier: MIT
// PNG pictures inside ICO and ICNS files are decoded straight to "RGBA": for every colour type
// and bit depth the frame must hold exactly what decoding the PNG on its own and converting it
// to "RGBA" (16-bit grey through integer_to_grey) gives.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "raster/codecs/icon_pictures.h"
#include "plume/file.h"
#include "plume/image.h"
#include "test_util.h"

using namespace plume;
namespace fs = std::filesystem;

namespace {

struct PngCase {
    const char* name;
    int colour_type;
    int depth;
    bool trns = false;       // a transparent colour (grey, RGB) or alpha for some entries (palette)
    int palette = 0;         // entries in the palette
    int top = -1;            // largest sample (index) written; -1: the depth's largest
    bool interlace = false;  // Adam7
};

int channels_of(int colour_type) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A width x height PNG of the case's kind written by libpng, with samples spread over the
// whole range; where the case has a transparent colour, every third pixel is that colour.
std::vector<std::uint8_t> write_png(const PngCase& c, int width, int height) {
    const int channels = channels_of(c.colour_type);
    const int top = c.top >= 0 ? c.top : (1 << c.depth) - 1;
    const int bytes = c.depth == 16 ? 2 : 1;  // per sample; smaller depths are packed by libpng
    const std::uint16_t key[3] = {static_cast<std::uint16_t>(top / 3), static_cast<std::uint16_t>(top / 2),
                                  static_cast<std::uint16_t>(top)};
    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(height));
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(c.colour_type * 100 + c.depth);
    for (int y = 0; y < height; ++y) {
        auto& row = rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < width; ++x) {
            const bool keyed = c.trns && c.colour_type != PNG_COLOR_TYPE_PALETTE && (x + y) % 3 == 0;
            for (int k = 0; k < channels; ++k) {
                seed = seed * 1103515245u + 12345u;
                const unsigned v = keyed ? key[k] : (seed >> 8) % static_cast<unsigned>(top + 1);
                if (bytes == 2) row.push_back(static_cast<std::uint8_t>(v >> 8));
                row.push_back(static_cast<std::uint8_t>(v));
            }
        }
    }

    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), c.depth, c.colour_type,
                 c.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    std::vector<png_byte> alpha;
    if (c.palette > 0) {
        for (int i = 0; i < c.palette; ++i) {
            colours.push_back({static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i * 5 + 3)});
        }
        png_set_PLTE(png, info, colours.data(), c.palette);
        png_set_check_for_invalid_index(png, 0);  // some cases use indices past the palette on purpose
    }
    if (c.trns && c.colour_type == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < (c.palette + 1) / 2; ++i) alpha.push_back(static_cast<png_byte>(i * 97 % 256));
        png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    } else if (c.trns) {
        png_color_16 colour{};
        colour.gray = colour.red = key[0];
        colour.green = key[1];
        colour.blue = key[2];
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    png_write_info(png, info);
    if (c.depth < 8) png_set_packing(png);
    std::vector<png_bytep> pointers;
    for (auto& row : rows) pointers.push_back(row.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void put_le(std::vector<std::uint8_t>& v, std::uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}
void put_be32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<std::uint8_t>(x >> shift));
}

// An ICO file of one PNG entry (the directory's sizes 0: the PNG header gives them).
std::vector<std::uint8_t> ico_of(const std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> file;
    put_le(file, 0, 2);
    put_le(file, 1, 2);
    put_le(file, 1, 2);
    put_le(file, 0, 4);  // width, height, colours, reserved
    put_le(file, 1, 2);
    put_le(file, 32, 2);
    put_le(file, static_cast<std::uint32_t>(png.size()), 4);
    put_le(file, 22, 4);
    file.insert(file.end(), png.begin(), png.end());
    return file;
}

// An ICNS file of one PNG entry of the given type.
std::vector<std::uint8_t> icns_of(const std::vector<std::uint8_t>& png, const char* type) {
    std::vector<std::uint8_t> file = {'i', 'c', 'n', 's'};
    put_be32(file, static_cast<std::uint32_t>(png.size() + 16));
    file.insert(file.end(), type, type + 4);
    put_be32(file, static_cast<std::uint32_t>(png.size() + 8));
    file.insert(file.end(), png.begin(), png.end());
    return file;
}

// The PNG as icon files decoded it before they decoded to "RGBA" directly.
Image reference_rgba(const std::vector<std::uint8_t>& png) { return icon_rgba(decode_from_memory(png, "PNG")); }

// Opens the file and checks its first frame against the reference, before and after decoding.
void expect_frame(const testutil::TempDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes,
                  const Image& expected) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    testutil::write_bytes(path, bytes);
    ImageFile file = ImageFile::open(path);
    EXPECT_EQ(file.mode(), Mode::RGBA);
    const Image& frame = file.image();
    EXPECT_EQ(frame.mode(), Mode::RGBA);
    EXPECT_TRUE(frame.same_pixels(expected)) << "largest difference " << testutil::max_difference(frame, expected);
}

}  // namespace

TEST(IconPngEntries, EveryColourTypeAndDepthMatchesDecodeThenConvert) {
    const PngCase cases[] = {
        {"grey 1", PNG_COLOR_TYPE_GRAY, 1},
        {"grey 2", PNG_COLOR_TYPE_GRAY, 2},
        {"grey 4", PNG_COLOR_TYPE_GRAY, 4},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8},
        {"grey 16", PNG_COLOR_TYPE_GRAY, 16},
        {"grey 16 below 256", PNG_COLOR_TYPE_GRAY, 16, false, 0, 255},  // values kept, not scaled
        {"grey 16 interlaced", PNG_COLOR_TYPE_GRAY, 16, false, 0, -1, true},
        {"grey 16 with tRNS", PNG_COLOR_TYPE_GRAY, 16, true},  // the colour is ignored
        {"grey 2 with tRNS", PNG_COLOR_TYPE_GRAY, 2, true},
        {"grey 8 with tRNS", PNG_COLOR_TYPE_GRAY, 8, true},
        {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"grey+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"RGB 8", PNG_COLOR_TYPE_RGB, 8},
        {"RGB 16", PNG_COLOR_TYPE_RGB, 16},
        {"RGB 8 with tRNS", PNG_COLOR_TYPE_RGB, 8, true},
        {"RGB 16 with tRNS interlaced", PNG_COLOR_TYPE_RGB, 16, true, 0, -1, true},
        {"RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, 2},
        {"palette 2 with tRNS interlaced", PNG_COLOR_TYPE_PALETTE, 2, true, 4, -1, true},
        {"palette 4 with tRNS", PNG_COLOR_TYPE_PALETTE, 4, true, 16},
        {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false, 256},
        {"palette 8 with tRNS", PNG_COLOR_TYPE_PALETTE, 8, true, 200},
        // Indices past the palette's end read as opaque black.
        {"palette 8 short", PNG_COLOR_TYPE_PALETTE, 8, false, 10, 40},
        {"palette 4 short with tRNS", PNG_COLOR_TYPE_PALETTE, 4, true, 5},
    };
    testutil::TempDir dir;
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An odd width, so packed samples end mid-byte; 16x16 for the ICNS slot of that size.
        const std::vector<std::uint8_t> odd = write_png(c, 13, 7), square = write_png(c, 16, 16);
        expect_frame(dir, "odd.ico", ico_of(odd), reference_rgba(odd));
        expect_frame(dir, "square.icns", icns_of(square, "icp4"), reference_rgba(square));
        expect_frame(dir, "odd.icns", icns_of(odd, "ic99"), reference_rgba(odd));  // a type of no fixed size
    }
}

TEST(IconPngEntries, PngSuitePicturesMatchDecodeThenConvert) {
    const fs::path folder = testutil::corpus_dir() / "pngsuite" / "png";
    REQUIRE_CORPUS_PATH(folder);
    testutil::TempDir dir;
    int tried = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".png" || name[0] == 'x') continue;  // x...: broken on purpose
        const std::vector<std::uint8_t> png = testutil::read_bytes(entry.path());
        Image expected;
        try {
            expected = reference_rgba(png);
        } catch (const Error&) {
            continue;  // what the PNG decoder refuses is no concern here
        }
        SCOPED_TRACE(name);
        expect_frame(dir, "suite.ico", ico_of(png), expected);
        expect_frame(dir, "suite.icns", icns_of(png, "ic99"), expected);
        ++tried;
    }
    EXPECT_GT(tried, 100);
}
