// SPDX-License-Identifier: MIT
// GIF: real files, frame composition, round trips checked by gifsicle, damaged data.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "plume/error.h"
#include "plume/file.h"
#include "raster/ops/quantize.h"
#include "test_util.h"

using namespace plume;
using testutil::read_bytes;
using testutil::write_bytes;

namespace {



// RGBA bytes of a reference picture, decoded by ImageMagick.
std::vector<std::uint8_t> reference_rgba(const std::string& path) {
    // "rgba:-" sends bare samples to standard output with no header, four bytes a pixel at depth
    // 8, so the caller can check the size as width * height * 4. The path sits in single quotes
    // for the shell and must not contain one itself.
    std::string out;
    EXPECT_EQ(testutil::run_command("convert '" + path + "' -depth 8 rgba:-", &out), 0);
    return {out.begin(), out.end()};
}

// Brings a pixel of a P, RGBA, RGB or grey image to one form, so that images of different modes
// can be compared by colour. A palette index goes through at(), so one beyond the palette throws
// instead of reading past its end. Modes without a case of their own are read as one grey byte and
// taken as opaque.
Rgba rgba_at(const Image& img, int x, int y) {
    const std::uint8_t* p = img.row(y) + static_cast<std::size_t>(x) * img.pixel_bytes();
    switch (img.mode()) {
        case Mode::P: return img.palette()->colors.at(p[0]);
        case Mode::RGBA: return {p[0], p[1], p[2], p[3]};
        case Mode::RGB: return {p[0], p[1], p[2], 255};
        default: return {p[0], p[0], p[0], 255};
    }
}

// ---- a GIF written with giflib, frame by frame

struct GifFrame {
    // The position is relative to the logical screen. pixels must hold width * height indices,
    // because make_gif cuts rows out of it by offset without checking its length.
    int left, top, width, height;
    std::vector<std::uint8_t> pixels;  // rows in display order
    int disposal = DISPOSAL_UNSPECIFIED;
    int transparent = NO_TRANSPARENT_COLOR;
    // In hundredths of a second, the unit GIF stores: a delay of 10 is expected back as a
    // "duration" of 100.
    int delay = 0;
    std::vector<GifColorType> local = {};  // empty: the global palette
    bool interlace = false;
};

// Write callback for giflib: UserData is the vector handed to EGifOpen. It returns len because
// giflib takes any other count as a failed write.
int append_bytes(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + len);
    return len;
}

// Encodes the frames in the order the format needs: screen descriptor, optional loop extension,
// then for each frame its control block, descriptor and rows. Palettes must have a power of two
// entries, or GifMakeMapObject returns null. Checks here are EXPECT, since ASSERT cannot be used
// in a function that returns a value.
std::vector<std::uint8_t> make_gif(int screen_w, int screen_h, std::vector<GifColorType> global,
                                   const std::vector<GifFrame>& frames, int background = 0, bool loop = false) {
    std::vector<std::uint8_t> bytes;
    int err = 0;
    GifFileType* gif = EGifOpen(&bytes, append_bytes, &err);
    // Selects GIF89a, the version that has extension blocks. It has to come before the screen
    // descriptor, as the signature is written along with that.
    EGifSetGifVersion(gif, true);
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(global.size()), global.data());
    EXPECT_EQ(EGifPutScreenDesc(gif, screen_w, screen_h, 8, background, map), GIF_OK);
    // giflib keeps a copy of the map, so this one is still ours to free.
    GifFreeMapObject(map);
    if (loop) {
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        // The application block is 11 bytes, name and version together. The data block after it is
        // a 1 followed by the loop count, low byte first; a count of 0 means repeat for ever, and
        // the reader reports it as "loop" 0.
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        const unsigned char count[3] = {1, 0, 0};
        EGifPutExtensionBlock(gif, 3, count);
        EGifPutExtensionTrailer(gif);
    }
    for (const GifFrame& f : frames) {
        // A graphics control block applies to the image that follows it, so it goes out before the
        // image descriptor.
        GraphicsControlBlock gcb{f.disposal, false, f.delay, f.transparent};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        ColorMapObject* local = f.local.empty() ? nullptr : GifMakeMapObject(static_cast<int>(f.local.size()), f.local.data());
        if (!local && gif->Image.ColorMap) {  // giflib would drop the previous local palette without freeing it
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local), GIF_OK);
        if (local) GifFreeMapObject(local);
        std::vector<int> order;
        if (f.interlace) {
            // giflib's encoder only records the interlace flag; the caller must send the rows in
            // interlaced order. For a height of 6 the four passes give row 0, then 4, then 2, then
            // 1, 3, 5.
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int y = start[pass]; y < f.height; y += step[pass]) order.push_back(y);
            }
        } else {
            for (int y = 0; y < f.height; ++y) order.push_back(y);
        }
        for (int y : order) {
            // A copy of the row, because EGifPutLine takes a pointer to non-const pixels and may
            // mask them in place.
            std::vector<GifPixelType> line(f.pixels.begin() + y * f.width, f.pixels.begin() + (y + 1) * f.width);
            EXPECT_EQ(EGifPutLine(gif, line.data(), f.width), GIF_OK);
        }
    }
    // Closing writes the trailer and frees gif, so bytes is a complete file only after this call.
    EGifCloseFile(gif, &err);
    return bytes;
}

// Colours of the pictures below, by letter; '.' is transparent.
const std::map<char, Rgba> kColours = {{'K', {0, 0, 0, 255}},     {'R', {255, 0, 0, 255}},   {'G', {0, 255, 0, 255}},
                                       {'B', {0, 0, 255, 255}},   {'W', {255, 255, 255, 255}}, {'Y', {255, 255, 0, 255}},
                                       {'.', {0, 0, 0, 0}}};

// Compares an image with rows of letters from kColours. Where a pixel should be transparent only
// its alpha is checked, as the colour beneath it is not visible. A failed ASSERT leaves this
// helper but not the test that called it.
void expect_picture(const Image& img, const std::vector<std::string>& rows) {
    ASSERT_EQ(img.height(), static_cast<int>(rows.size()));
    for (int y = 0; y < img.height(); ++y) {
        ASSERT_EQ(img.width(), static_cast<int>(rows[y].size()));
        for (int x = 0; x < img.width(); ++x) {
            const Rgba want = kColours.at(rows[y][x]);
            const Rgba got = rgba_at(img, x, y);
            if (want.a == 0) {
                EXPECT_EQ(got.a, 0) << "at " << x << "," << y;
            } else {
                EXPECT_EQ(got, want) << "at " << x << "," << y << ": wanted " << rows[y][x];
            }
        }
    }
}

// An 8x6 animation: every disposal method, a transparent index, a local palette, interlacing.
std::vector<std::uint8_t> animation() {
    // Indices 0 to 3 are K, R, G and B in the pictures; the frames below refer to colours by these
    // numbers.
    const std::vector<GifColorType> global = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    std::vector<GifFrame> frames;
    // 0: all red, kept.
    frames.push_back({0, 0, 8, 6, std::vector<std::uint8_t>(48, 1), DISPOSE_DO_NOT, NO_TRANSPARENT_COLOR, 10});
    // 1: green 3x2 at (2,1), its first pixel transparent; then cleared to transparent.
    frames.push_back({2, 1, 3, 2, {3, 2, 2, 2, 2, 2}, DISPOSE_BACKGROUND, 3, 20});
    // 2: yellow 2x2 at (4,2) from a local palette; then the area restored.
    frames.push_back({4, 2, 2, 2, {1, 1, 1, 1}, DISPOSE_PREVIOUS, NO_TRANSPARENT_COLOR, 30, {{255, 255, 255}, {255, 255, 0}}});
    // 3: an interlaced 2x6 column at (6,0), row y in colour y % 4.
    GifFrame column{6, 0, 2, 6, {}, DISPOSAL_UNSPECIFIED, NO_TRANSPARENT_COLOR, 40};
    // Two equal pixels a row, giving 0,0, 1,1, 2,2, 3,3, 0,0, 1,1. The rows stay in display order
    // here, and make_gif reorders them for interlacing.
    for (int y = 0; y < 6; ++y) column.pixels.insert(column.pixels.end(), 2, static_cast<std::uint8_t>(y % 4));
    column.interlace = true;
    frames.push_back(column);
    return make_gif(8, 6, global, frames, 0, true);
}

// What a viewer shows at each frame. In the second picture the pixel at (2,1) stays red because
// the green frame is transparent there. In the third the green 3x2 area has been cleared and
// yellow drawn at (4,2). In the fourth the yellow is undone, so (4,2) is transparent again and
// (5,2) red, before the column is drawn at the right.
const std::vector<std::vector<std::string>> kAnimation = {
    {"RRRRRRRR", "RRRRRRRR", "RRRRRRRR", "RRRRRRRR", "RRRRRRRR", "RRRRRRRR"},
    {"RRRRRRRR", "RRRGGRRR", "RRGGGRRR", "RRRRRRRR", "RRRRRRRR", "RRRRRRRR"},
    {"RRRRRRRR", "RR...RRR", "RR..YYRR", "RRRRYYRR", "RRRRRRRR", "RRRRRRRR"},
    {"RRRRRRKK", "RR...RRR", "RR...RGG", "RRRRRRBB", "RRRRRRKK", "RRRRRRRR"},
};


// Error output is merged into the result, so gifsicle's complaints appear in the message when a
// check fails.
std::string gifsicle_info(const std::string& path) {
    std::string out;
    EXPECT_EQ(testutil::run_command("gifsicle --info '" + path + "' 2>&1", &out), 0) << out;
    return out;
}

}  // namespace

TEST(GifRead, GoldenFilesMatchTheirReference) {
    const auto dir = testutil::corpus_dir() / "go-image-testdata" / "image";
    REQUIRE_CORPUS_PATH(dir / "video-001.png");
    const std::vector<std::uint8_t> want = reference_rgba((dir / "video-001.png").string());
    ASSERT_EQ(want.size(), 150u * 103u * 4u);
    // Tolerances are those of the files' makers: the GIFs were quantised from the PNG.
    for (const auto& [name, tolerance] : {std::pair{"video-001.gif", 64}, {"video-001.interlaced.gif", 64}, {"video-001.5bpp.gif", 128}}) {
        SCOPED_TRACE(name);
        ImageFile file = ImageFile::open((dir / name).string());
        EXPECT_EQ(file.format(), "GIF");
        EXPECT_EQ(file.mode(), Mode::P);
        const Image& img = file.image();
        ASSERT_EQ(img.width(), 150);
        ASSERT_EQ(img.height(), 103);
        int worst = 0;
        for (int y = 0; y < 103; ++y) {
            for (int x = 0; x < 150; ++x) {
                const Rgba c = rgba_at(img, x, y);
                const std::uint8_t* w = &want[(static_cast<std::size_t>(y) * 150 + x) * 4];
                worst = std::max({worst, std::abs(c.r - w[0]), std::abs(c.g - w[1]), std::abs(c.b - w[2])});
            }
        }
        EXPECT_LE(worst, tolerance);
        EXPECT_FALSE(file.seek(1));
    }
    // The interlaced twin holds the same pixels.
    EXPECT_TRUE(load((dir / "video-001.gif").string()).same_pixels(load((dir / "video-001.interlaced.gif").string())));
}

TEST(GifRead, FramesAreComposedAsAViewerShowsThem) {
    testutil::TempDir tmp;
    const std::string path = tmp.file("anim.gif");
    write_bytes(path, animation());
    ImageFile file = ImageFile::open(path);
    EXPECT_EQ(file.width(), 8);
    EXPECT_EQ(file.height(), 6);
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(file.seek(n));
        // The first frame can stay indexed with its own palette. Later ones are a composed canvas
        // that may hold colours from several palettes as well as cleared pixels, so they come back
        // as RGBA.
        EXPECT_EQ(file.mode(), n == 0 ? Mode::P : Mode::RGBA);
        const Image& img = file.image();
        EXPECT_EQ(img.mode(), file.mode());
        EXPECT_EQ(img.format(), "GIF");
        expect_picture(img, kAnimation[static_cast<std::size_t>(n)]);
        // The frames were written with delays of 10, 20, 30 and 40 hundredths of a second, so 100
        // to 400 milliseconds are expected. A missing key or another value type throws and fails
        // the test.
        EXPECT_EQ(std::get<std::int64_t>(img.info().at("duration")), (n + 1) * 100);
        EXPECT_EQ(std::get<std::int64_t>(img.info().at("loop")), 0);
    }
    EXPECT_FALSE(file.seek(4));
    // Going back starts the composition again.
    ASSERT_TRUE(file.seek(1));
    // Frame 3 was the last one drawn, and its column must not show here: the right edge of this
    // picture is red again.
    expect_picture(file.image(), kAnimation[1]);
    // Jumps over frame 2, whose picture is not asked for this time. Its drawing and disposal still
    // have to be accounted for, or the area cleared after frame 1 would come out wrong.
    ASSERT_TRUE(file.seek(3));
    expect_picture(file.image(), kAnimation[3]);
}

TEST(GifRead, CanvasIsTheScreenEnlargedToHoldTheFirstImage) {
    const std::vector<GifColorType> global = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    testutil::TempDir tmp;
    // A 2x2 screen with a 3x2 first image at (1,0): the canvas grows to 4x2, and the uncovered
    // pixels take the background index (blue) when the image has no transparency...
    write_bytes(tmp.file("a.gif"), make_gif(2, 2, global, {{1, 0, 3, 2, {1, 1, 1, 2, 2, 2}}}, 3));
    expect_picture(load(tmp.file("a.gif")), {"BRRR", "BGGG"});
    // ...or the transparent index when it has one. A second image reaching past the canvas is cut off.
    write_bytes(tmp.file("b.gif"),
               make_gif(4, 3, global,
                        {{1, 1, 2, 2, {1, 0, 0, 1}, DISPOSE_DO_NOT, 0}, {3, 2, 4, 4, std::vector<std::uint8_t>(16, 2)}}, 3));
    ImageFile file = ImageFile::open(tmp.file("b.gif"));
    const Image first = file.image();
    EXPECT_EQ(first.mode(), Mode::P);
    // The 2x2 image at (1,1) holds 1, 0, 0, 1 with index 0 transparent, so only its diagonal is
    // red. The background index 3 is passed over in favour of transparency for the uncovered
    // pixels.
    expect_picture(first, {"....", ".R..", "..R."});
    ASSERT_TRUE(file.seek(1));
    // The second image is 4x4 at (3,2) on a 4x3 canvas, so a single pixel of it, at (3,2), is
    // visible.
    expect_picture(file.image(), {"....", ".R..", "..RG"});
}

// Saves one image of each kind, has gifsicle describe the file as an independent check, then loads
// it again and compares the pixels.
TEST(GifWrite, RoundTripsEveryModeItStores) {
    testutil::TempDir tmp;
    // "P" with a transparent entry.
    Image p = testutil::pattern_image(Mode::P, 37, 23);
    Palette pal = *p.palette();
    // One palette entry with alpha 0 is what the writer should turn into the transparent index,
    // hence "transparent 5" in the table below.
    pal.colors[5].a = 0;
    p.set_palette(pal);
    // "RGB" and "RGBA" with few colours come back exactly.
    Image rgb(Mode::RGB, 40, 30), rgba(Mode::RGBA, 40, 30);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            // x / 3 reaches 13 and y / 2 * 7 reaches 98, so i runs from 0 to 111: 112 colours,
            // told apart by red alone. The table then needs 128 entries, the next power of two.
            // Widening the pattern past 256 colours would make the exact comparison below fail.
            const int i = (x / 3 + y / 2 * 7) % 200;
            std::uint8_t* a = rgb.mutable_row(y) + x * 3;
            a[0] = static_cast<std::uint8_t>(i), a[1] = static_cast<std::uint8_t>(255 - i), a[2] = static_cast<std::uint8_t>(i * 3);
            std::uint8_t* b = rgba.mutable_row(y) + x * 4;
            // Same colours as the RGB image, with every fifth diagonal fully transparent. Alpha is
            // only 0 or 255, because GIF has no partial transparency.
            b[0] = a[0], b[1] = a[1], b[2] = a[2], b[3] = (x + y) % 5 == 0 ? 0 : 255;
        }
    }
    struct Case {
        const char* name;
        Image image;
        const char* info;  // expected in gifsicle's description
    };
    const std::vector<Case> cases = {
        {"p", p, "transparent 5"},
        {"l", testutil::pattern_image(Mode::L, 33, 17), "global color table [256]"},
        {"one", testutil::pattern_image(Mode::One, 35, 9), "global color table [2]"},
        {"rgb", rgb, "global color table [128]"},  // 112 colours
        {"rgba", rgba, "transparent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file(std::string(c.name) + ".gif");
        save(c.image, path);
        const std::string info = gifsicle_info(path);
        EXPECT_NE(info.find("1 image"), std::string::npos) << info;
        EXPECT_NE(info.find("logical screen " + std::to_string(c.image.width()) + "x" + std::to_string(c.image.height())),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find(c.info), std::string::npos) << info;

        ImageFile file = ImageFile::open(path);
        const Image back = file.image();  // a copy: seeking drops the file's cached frame
        ASSERT_EQ(back.mode(), Mode::P);
        ASSERT_EQ(back.width(), c.image.width());
        ASSERT_EQ(back.height(), c.image.height());
        EXPECT_FALSE(file.seek(1));
        // An indexed image must keep its very indices and palette. The other modes come back as P,
        // so same_pixels does not fit them and they are compared colour by colour below.
        if (c.image.mode() == Mode::P) {
            EXPECT_TRUE(back.same_pixels(c.image));  // same indices and the same palette
            continue;
        }
        for (int y = 0; y < back.height(); ++y) {
            for (int x = 0; x < back.width(); ++x) {
                const Rgba want = rgba_at(c.image, x, y), got = rgba_at(back, x, y);
                if (want.a == 0) {
                    ASSERT_EQ(got.a, 0) << x << "," << y;
                } else {
                    ASSERT_EQ(got, want) << x << "," << y;
                }
            }
        }
    }
}

// A picture with far more than 256 colours has to be quantised, so this bounds the average error
// instead of asking for equality.
TEST(GifWrite, ManyColoursAreReducedFaithfully) {
    testutil::TempDir tmp;
    Image img(Mode::RGB, 96, 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 96; ++x) {
            std::uint8_t* p = img.mutable_row(y) + x * 3;
            // Red spans 0 to 255 across the width and green 0 to 252 down the height; blue reaches
            // 158 at most, so the remainder never wraps and the gradients stay smooth.
            p[0] = static_cast<std::uint8_t>(x * 255 / 95), p[1] = static_cast<std::uint8_t>(y * 4), p[2] = static_cast<std::uint8_t>((x + y) % 256);
        }
    }
    save(img, tmp.file("g.gif"));
    const Image back = load(tmp.file("g.gif"));
    ASSERT_EQ(back.mode(), Mode::P);
    EXPECT_LE(back.palette()->colors.size(), 256u);
    double err = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 96; ++x) {
            const Rgba a = rgba_at(img, x, y), b = rgba_at(back, x, y);
            err += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        }
    }
    // Mean absolute difference per channel over 96 * 64 * 3 = 18432 samples, on a scale of 0 to
    // 255.
    EXPECT_LT(err / (96 * 64 * 3), 4.0);
    EXPECT_NE(gifsicle_info(tmp.file("g.gif")).find("1 image"), std::string::npos);
}

// Modes with no GIF form must be refused with a message that says so, not converted silently.
TEST(GifWrite, RefusesModesItCannotStore) {
    testutil::TempDir tmp;
    for (Mode m : {Mode::CMYK, Mode::LA, Mode::I, Mode::F}) {
        try {
            save(Image(m, 4, 4), tmp.file("x.gif"));
            // ADD_FAILURE does not leave the function as FAIL would, so the remaining modes are
            // still tried.
            ADD_FAILURE() << "saved mode " << mode_name(m);
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("GIF cannot store"), std::string::npos) << e.what();
        }
    }
    // None of the refused saves may leave a file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("x.gif")));
    EXPECT_THROW(save(Image(Mode::P, 0, 0), tmp.file("e.gif")), Error);
}

TEST(GifRead, DamagedDataFailsCleanly) {
    testutil::TempDir tmp;
    const std::vector<std::uint8_t> good = animation();
    const std::string path = tmp.file("bad.gif");

    // Every prefix of the file, and every byte replaced by another.
    for (std::size_t n = 0; n < good.size(); ++n) {
        testutil::decode_every_frame_or_error("GIF", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    for (std::size_t i = 6; i < good.size(); ++i) {
        for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xFF}, static_cast<std::uint8_t>(good[i] ^ 0x5A)}) {
            std::vector<std::uint8_t> bad = good;
            bad[i] = v;
            testutil::decode_every_frame_or_error("GIF", bad);
        }
    }

    // Without its trailer the file is still whole.
    write_bytes(path, std::vector<std::uint8_t>(good.begin(), good.end() - 1));
    {
        ImageFile file = ImageFile::open(path);
        ASSERT_TRUE(file.seek(3));
        expect_picture(file.image(), kAnimation[3]);
    }

    // Cut inside the first image's data: the header opens, the pixels report the damage.
    const auto dir = testutil::corpus_dir() / "go-image-testdata" / "image";
    if (testutil::have_corpus(dir / "video-001.gif")) {
        const std::vector<std::uint8_t> photo = read_bytes((dir / "video-001.gif").string());
        write_bytes(path, std::vector<std::uint8_t>(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(photo.size() / 2)));
        ImageFile file = ImageFile::open(path);
        EXPECT_EQ(file.width(), 150);
        try {
            (void)file.image();
            ADD_FAILURE() << "a truncated file decoded";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("ends early"), std::string::npos) << e.what();
        }
    }

    // Sizes beyond the pixel limit are refused before anything is allocated: the screen...
    std::vector<std::uint8_t> huge = good;
    huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;
    write_bytes(path, huge);
    EXPECT_THROW(ImageFile::open(path), Error);
    // ...and an image descriptor (its data is far too short anyway).
    std::vector<std::uint8_t> huge_image = make_gif(4, 4, {{0, 0, 0}, {1, 1, 1}}, {{0, 0, 1, 1, {0}}});
    const std::uint8_t descriptor[] = {',', 0, 0, 0, 0, 1, 0, 1, 0};
    const auto at = std::search(huge_image.begin(), huge_image.end(), std::begin(descriptor), std::end(descriptor));
    ASSERT_NE(at, huge_image.end());
    std::fill(at + 5, at + 9, 0xFF);
    write_bytes(path, huge_image);
    EXPECT_THROW(ImageFile::open(path), Error);

    // A header with no image at all.
    write_bytes(path, make_gif(4, 4, {{0, 0, 0}, {1, 1, 1}}, {}));
    EXPECT_THROW(ImageFile::open(path), Error);
}

// ---- GIF data written byte by byte, for what giflib's encoder will not produce

namespace {

// One image for raw_gif. pixels is left empty when width or height is 0, and the stream then
// carries just a clear and an end code.
struct RawImage {
    int left, top, width, height;
    std::vector<std::uint8_t> pixels;
};

struct LzwStream {
    std::vector<std::uint8_t> bytes;  // minimum code size, sub-blocks, terminator
    int codes_on_full_table = 0;      // codes sent while the decoder's table held all 4096 entries
};

// LZW data as an encoder that sends no clear code when its 4096-entry table fills writes it: it
// goes on compressing with the table as it stands (a "deferred clear"). With clear_after >= 0
// it sends a clear once that many codes went out on the full table, and starts over.
LzwStream lzw_deferred_clear(const std::vector<std::uint8_t>& pixels, int min_bits, int clear_after = -1) {
    LzwStream stream;
    std::vector<std::uint8_t> packed;
    // Codes are packed from the low bit up. put leaves fewer than 8 bits held and a code adds at
    // most 12, so 32 bits cannot overflow.
    std::uint32_t buffer = 0;
    int held = 0;
    const int clear = 1 << min_bits;
    int bits = 0;
    // The decoder runs one entry behind the encoder, as it learns an entry's last pixel only from
    // the following code. Widths must follow the decoder's count: with min_bits 2 codes start at 3
    // bits, the first free entry is 6, and the third code brings next to 8, so the fourth code
    // takes 4 bits.
    int next = 0;        // next entry as the decoder sees it, which sets the code width
    int next_entry = 0;  // next entry the encoder defines
    bool first_code = true;
    int full_run = 0;
    std::map<std::pair<int, int>, int> table;
    auto put = [&](int code) {
        buffer |= static_cast<std::uint32_t>(code) << held;
        held += bits;
        while (held >= 8) {
            packed.push_back(static_cast<std::uint8_t>(buffer));
            buffer >>= 8;
            held -= 8;
        }
    };
    auto start_over = [&] {
        bits = min_bits + 1;
        // The two codes after the pixel values are reserved for clear and end, so the first entry
        // is clear + 2.
        next = next_entry = clear + 2;
        first_code = true;
        full_run = 0;
        table.clear();
    };
    auto emit = [&](int code) {
        put(code);
        // Counted before next moves on, so the code that fills the last entry is not included.
        // full_run starts again at each clear, while codes_on_full_table adds up over the whole
        // stream.
        if (next == 4096) {
            ++stream.codes_on_full_table;
            ++full_run;
        }
        // The decoder defines an entry on every code after the first, widening codes as it goes.
        if (!first_code && next < 4096) {
            ++next;
            // Width stops at 12 bits, the format's limit, and stays there once next reaches 4096.
            if (next == (1 << bits) && bits < 12) ++bits;
        }
        first_code = false;
    };
    start_over();
    put(clear);
    // With no pixels the stream is clear and end alone: for min_bits 2 the codes 4 and 5 pack into
    // 0x2C, and the bytes become 2, 1, 0x2C, 0.
    if (pixels.empty()) put(clear + 1);
    // w is the code of the longest run matched so far; -1 marks that there is none, so nothing is
    // emitted at the end.
    int w = pixels.empty() ? -1 : pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        const int c = pixels[i];
        // The table maps a known run and the pixel after it to the code of the longer run. While
        // that exists the match grows and nothing is sent.
        if (const auto it = table.find({w, c}); it != table.end()) {
            w = it->second;
            continue;
        }
        emit(w);
        if (next_entry < 4096) {
            table[{w, c}] = next_entry++;
        } else if (clear_after >= 0 && full_run >= clear_after) {
            // The clear code must go out before start_over, since the decoder still expects it at
            // the old 12-bit width. The run in w was already sent, and c begins the next one, so
            // no pixel is lost.
            put(clear);
            start_over();
        }
        w = c;
    }
    if (w >= 0) {
        emit(w);
        // Sent after emit, which may just have widened the codes, so the end code gets the width
        // the decoder then expects.
        put(clear + 1);
    }
    if (held > 0) packed.push_back(static_cast<std::uint8_t>(buffer));
    stream.bytes = {static_cast<std::uint8_t>(min_bits)};
    // A sub-block's length is one byte, so it holds at most 255: 600 packed bytes become blocks of
    // 255, 255 and 90.
    for (std::size_t i = 0; i < packed.size(); i += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - i);
        stream.bytes.push_back(static_cast<std::uint8_t>(n));
        stream.bytes.insert(stream.bytes.end(), packed.begin() + static_cast<std::ptrdiff_t>(i),
                            packed.begin() + static_cast<std::ptrdiff_t>(i + n));
    }
    // A block of length zero ends the image data.
    stream.bytes.push_back(0);
    return stream;
}

// A GIF with the given screen and images and a global palette of 2^palette_bits colours (by
// default 2^min_bits, at most 256), the first four K R G B, coded with min_bits-bit LZW.
std::vector<std::uint8_t> raw_gif(int screen_w, int screen_h, const std::vector<RawImage>& images,
                                  int min_bits = 2, int clear_after = -1, int palette_bits = 0) {
    if (palette_bits == 0) palette_bits = std::min(min_bits, 8);
    auto le16 = [](std::vector<std::uint8_t>& v, int x) {
        v.push_back(static_cast<std::uint8_t>(x));
        v.push_back(static_cast<std::uint8_t>(x >> 8));
    };
    std::vector<std::uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    le16(out, screen_w);
    le16(out, screen_h);
    out.insert(out.end(), {static_cast<std::uint8_t>(0x80 | (palette_bits - 1)), 0, 0});
    out.insert(out.end(), {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
    for (int i = 4; i < (1 << palette_bits); ++i)
        out.insert(out.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                               static_cast<std::uint8_t>(i * 37)});
    for (const RawImage& im : images) {
        out.push_back(',');
        le16(out, im.left);
        le16(out, im.top);
        le16(out, im.width);
        le16(out, im.height);
        out.push_back(0);
        const std::vector<std::uint8_t> data = lzw_deferred_clear(im.pixels, min_bits, clear_after).bytes;
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(';');
    return out;
}

// The file decodes to exactly these palette indices, and ImageMagick reads it to the same
// colours (so the file is one other decoders take).
void expect_decoded_exactly(const std::string& path, int width, int height, const std::vector<std::uint8_t>& pixels) {
    Image img;
    try {
        img = load(path);
    } catch (const Error& e) {
        FAIL() << e.what();
    }
    ASSERT_EQ(img.mode(), Mode::P);
    ASSERT_EQ(img.width(), width);
    ASSERT_EQ(img.height(), height);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), img.data()));
    std::string rgb;
    ASSERT_EQ(testutil::run_command("convert-im6.q16 '" + path + "' -depth 8 rgb:-", &rgb), 0);
    ASSERT_EQ(rgb.size(), pixels.size() * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const Rgba colour = img.palette()->colors.at(pixels[i]);
        ASSERT_EQ(static_cast<std::uint8_t>(rgb[i * 3]), colour.r) << i;
        ASSERT_EQ(static_cast<std::uint8_t>(rgb[i * 3 + 1]), colour.g) << i;
        ASSERT_EQ(static_cast<std::uint8_t>(rgb[i * 3 + 2]), colour.b) << i;
    }
}

std::vector<std::uint8_t> fill(int w, int h, std::uint8_t v) { return std::vector<std::uint8_t>(static_cast<std::size_t>(w * h), v); }

}  // namespace

TEST(GifRead, StreamThatGoesOnWithAFullCodeTableDecodes) {
    struct Case {
        const char* what;
        int min_bits;
        int clear_after;  // codes on the full table before a clear; -1: never
    };
    const Case cases[] = {
        {"2-bit pixels, never cleared", 2, -1},
        {"8-bit pixels, never cleared", 8, -1},
        {"8-bit pixels, cleared after 700 codes on the full table", 8, 700},
    };
    testutil::TempDir tmp;
    const std::string path = tmp.file("full-table.gif");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 200x200 pixels of noise: the table fills early and the stream goes on well past it.
        std::vector<std::uint8_t> pixels(40000);
        std::uint32_t state = 12345;
        for (std::uint8_t& p : pixels) {
            state = state * 1103515245u + 12345u;
            p = static_cast<std::uint8_t>((state >> 16) % (1u << c.min_bits));
        }
        ASSERT_GT(lzw_deferred_clear(pixels, c.min_bits, c.clear_after).codes_on_full_table, 2000);
        write_bytes(path, raw_gif(200, 200, {{0, 0, 200, 200, pixels}}, c.min_bits, c.clear_after));

        expect_decoded_exactly(path, 200, 200, pixels);
    }
}

TEST(GifRead, EveryMinimumCodeSizeDecodes) {
    // Code sizes above the palette's bits are legal: with 11, codes are 12 bits wide from the
    // first one and only 2046 entries fit before the table is full.
    struct Case {
        int min_bits;
        int clear_after;  // codes on the full table before a clear; -1: never
    };
    std::vector<Case> cases;
    for (int bits = 2; bits <= 11; ++bits) cases.push_back({bits, -1});
    cases.push_back({11, 300});
    testutil::TempDir tmp;
    const std::string path = tmp.file("code-size.gif");
    for (const Case& c : cases) {
        SCOPED_TRACE("minimum code size " + std::to_string(c.min_bits) + ", clear after " + std::to_string(c.clear_after));
        const int palette_bits = std::min(c.min_bits, 4);  // 16 colours, or fewer where the codes allow no more
        std::vector<std::uint8_t> pixels(200 * 200);
        std::uint32_t state = 777;
        for (std::uint8_t& p : pixels) {
            state = state * 1103515245u + 12345u;
            p = static_cast<std::uint8_t>((state >> 16) % (1u << palette_bits));
        }
        // The stream goes on well past a full table.
        ASSERT_GT(lzw_deferred_clear(pixels, c.min_bits, c.clear_after).codes_on_full_table, 1000);
        write_bytes(path, raw_gif(200, 200, {{0, 0, 200, 200, pixels}}, c.min_bits, c.clear_after, palette_bits));
        expect_decoded_exactly(path, 200, 200, pixels);
    }
}

TEST(GifRead, EmptyImagesAndScreensAreHandledSoundly) {
    testutil::TempDir tmp;
    const std::string path = tmp.file("a.gif");
    struct Case {
        const char* what;
        int screen_w, screen_h;
        std::vector<RawImage> images;
        std::vector<std::vector<std::string>> frames;  // empty: the file is refused
    };
    const Case cases[] = {
        {"screen of width 0: the canvas comes from the first image", 0, 2, {{1, 0, 2, 2, fill(2, 2, 1)}}, {{"KRR", "KRR"}}},
        {"screen of height 0", 3, 0, {{0, 0, 3, 1, fill(3, 1, 2)}}, {{"GGG"}}},
        {"empty images are skipped", 3, 2,
         {{0, 0, 0, 4, {}}, {0, 0, 3, 2, fill(3, 2, 1)}, {1, 1, 5, 0, {}}, {1, 0, 1, 2, fill(1, 2, 3)}},
         {{"RRR", "RRR"}, {"RBR", "RBR"}}},
        {"an image past the screen is clipped to it", 3, 2,
         {{0, 0, 3, 2, fill(3, 2, 1)}, {2, 1, 2, 2, fill(2, 2, 3)}}, {{"RRR", "RRR"}, {"RRR", "RRB"}}},
        {"a first image past the screen is clipped too", 3, 2, {{1, 1, 3, 2, fill(3, 2, 2)}}, {{"KKK", "KGG"}}},
        {"a screen smaller than the first image grows to hold it", 2, 1, {{1, 0, 3, 2, fill(3, 2, 2)}}, {{"KGGG", "KGGG"}}},
        {"nothing to show", 4, 4, {{0, 0, 0, 0, {}}, {0, 0, 4, 0, {}}}, {}},
        {"a zero screen and nothing to show", 0, 0, {{0, 0, 0, 3, {}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path, raw_gif(c.screen_w, c.screen_h, c.images));
        if (c.frames.empty()) {
            // With no image that has any pixels there is no first frame, so the file is refused at
            // opening and not at the first decode.
            EXPECT_THROW(ImageFile::open(path), Error);
            continue;
        }
        ImageFile file = ImageFile::open(path);
        for (std::size_t n = 0; n < c.frames.size(); ++n) {
            ASSERT_TRUE(file.seek(static_cast<int>(n)));
            expect_picture(file.image(), c.frames[n]);
        }
        // Empty images do not count as frames: the file with four images, two of them empty, ends
        // after frame 1, so seeking to 2 must fail.
        EXPECT_FALSE(file.seek(static_cast<int>(c.frames.size())));
    }
}
