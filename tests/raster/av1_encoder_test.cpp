// SPDX-License-Identifier: MIT
// The AV1 back end driven through libheif as any of its users would: every depth and colour
// resolution AV1 has, coded losslessly (read back to the sample by libheif and described
// alike by avifdec) or lossily (close), and pictures it cannot code refused with an error.
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "raster/c_handle.h"
#include "raster/codecs/av1_encoder.h"
#include "test_util.h"

using namespace plume;

namespace {

using Context = detail::CHandle<heif_context, heif_context_free>;
using Picture = detail::CHandle<heif_image, heif_image_release>;
using Encoder = detail::CHandle<heif_encoder, heif_encoder_release>;

// One way of coding a picture. The chroma and depth fix how the planes are laid out in
// make_picture and how the decoded planes are read back, while lossless decides whether the
// comparison allows any difference.
struct Case {
    const char* name;
    heif_chroma chroma;
    int depth;
    bool lossless;
};

// Both 4:2:2 and 4:2:0 halve the width of a colour plane, rounding up so that an odd last column
// keeps its sample: 67 becomes 34. The Y plane keeps the full width.
int plane_width(const Case& c, int width, bool chroma_plane) {
    return chroma_plane && c.chroma != heif_chroma_444 ? (width + 1) / 2 : width;
}
// Only 4:2:0 halves the height as well, again rounding up: 45 becomes 23, while 4:2:2 keeps 45.
int plane_height(const Case& c, int height, bool chroma_plane) {
    return chroma_plane && c.chroma == heif_chroma_420 ? (height + 1) / 2 : height;
}

// The order matters: the read-back test walks the planes in the Y4M file in this same order, so Y
// must come first, then Cb, then Cr.
std::vector<heif_channel> channels_of(const Case& c) {
    if (c.chroma == heif_chroma_monochrome) return {heif_channel_Y};
    return {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
}

// Here x counts samples, not bytes. Above 8 bits a sample takes two bytes, low byte first, both in
// the planes make_picture fills and in Y4M, so the one reader serves both sides of the comparison.
unsigned sample(const std::uint8_t* row, int depth, int x) {
    return depth > 8 ? unsigned(row[2 * x] | (row[2 * x + 1] << 8)) : row[x];
}

// Odd sides, so the subsampled planes round up; a pattern with edges and texture.
Picture make_picture(const Case& c, int width, int height) {
    heif_image* raw = nullptr;
    const heif_colorspace space = c.chroma == heif_chroma_monochrome ? heif_colorspace_monochrome : heif_colorspace_YCbCr;
    // EXPECT is used rather than ASSERT because the function returns a value, and ASSERT can only
    // leave a void function.
    EXPECT_EQ(heif_image_create(width, height, space, c.chroma, &raw).code, heif_error_Ok);
    Picture picture(raw);
    // The largest value the depth can hold: 255, 1023 or 4095 for 8, 10 or 12 bits.
    const unsigned top = (1u << c.depth) - 1;
    for (heif_channel ch : channels_of(c)) {
        const bool chroma_plane = ch != heif_channel_Y;
        const int w = plane_width(c, width, chroma_plane), h = plane_height(c, height, chroma_plane);
        EXPECT_EQ(heif_image_add_plane(raw, ch, w, h, c.depth).code, heif_error_Ok);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(raw, ch, &stride);
        for (int y = 0; y < h; ++y) {
            // Rows are stepped by the stride libheif reports, which can be wider than the samples
            // in a row.
            std::uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = 0; x < w; ++x) {
                // A steep ramp plus a fine texture, wrapped to the depth's range. In 8-bit Y at y
                // = 0, x = 10 gives 370 * 255 / 400 = 235, plus 2 for the texture, so 237; x = 11
                // gives 259 + 3 = 262, which wraps to 6 and makes a hard edge. The texture step
                // grows with the depth (4 at 10 bits), so deeper pictures have the same look.
                const unsigned v = ((x * 37 + y * 11 + int(ch) * 50) * top / 400 + ((x ^ y) & 7) * (top / 255)) % (top + 1);
                if (c.depth > 8) {
                    row[2 * x] = static_cast<std::uint8_t>(v & 0xFF);
                    row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                } else {
                    row[x] = static_cast<std::uint8_t>(v);
                }
            }
        }
    }
    return picture;
}

// Appends, so a file handed over in several pieces comes out whole. It also means that a vector
// which already holds bytes keeps them in front of the new file.
heif_error write_bytes_out(heif_context*, const void* data, std::size_t size, void* userdata) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
    out->insert(out->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Codes the picture with the back end; the error libheif reports when it fails (its text lives
// with the context).
struct Outcome {
    heif_error_code code;
    std::string message;
};
// Each call has its own context and encoder, so no setting carries over from one case to the next.
// The file gets bytes only when the encode succeeded.
Outcome encode(const heif_image* picture, const Case& c, std::vector<std::uint8_t>& file) {
    Context ctx(heif_context_alloc());
    // Declared after the context, so the encoder is released before the context it was made with.
    Encoder encoder(new_av1_encoder(ctx.get()));
    heif_encoder_set_lossless(encoder.get(), c.lossless);
    // Set for lossless cases too: a quality given after the lossless switch must not turn it off,
    // since the read-back test accepts no difference there.
    heif_encoder_set_lossy_quality(encoder.get(), 90);
    heif_encoder_set_parameter_integer(encoder.get(), "speed", 6);
    heif_encoder_set_parameter_integer(encoder.get(), "threads", 2);
    heif_error err = heif_context_encode_image(ctx.get(), picture, encoder.get(), nullptr, nullptr);
    if (err.code == heif_error_Ok) {
        // The 1 is the version of libheif's writer interface; the vector goes along as the user
        // data that write_bytes_out casts back.
        heif_writer writer{1, write_bytes_out};
        err = heif_context_write(ctx.get(), &writer, &file);
    }
    // The text is copied into a string here because the context, and the text with it, goes away
    // on return. A null message becomes an empty string.
    return {err.code, err.message ? err.message : ""};
}

}  // namespace

// Each case is coded to memory, written out, decoded by avifdec and compared with the planes that
// went in, so a mistake shared by libheif's reader and the back end would not hide itself.
TEST(Av1Encoder, EveryDepthAndColourResolutionReadsBack) {
    const Case cases[] = {
        {"8-bit 4:4:4 lossless", heif_chroma_444, 8, true},   {"8-bit 4:2:0", heif_chroma_420, 8, false},
        {"8-bit grey lossless", heif_chroma_monochrome, 8, true}, {"10-bit 4:2:0 lossless", heif_chroma_420, 10, true},
        {"10-bit 4:2:2", heif_chroma_422, 10, false},        {"10-bit 4:4:4", heif_chroma_444, 10, false},
        {"12-bit 4:2:2 lossless", heif_chroma_422, 12, true}, {"12-bit grey", heif_chroma_monochrome, 12, false},
    };
    constexpr int kWidth = 67, kHeight = 45;
    testutil::TempDir tmp;
    heif_init(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture picture = make_picture(c, kWidth, kHeight);
        std::vector<std::uint8_t> file;
        const Outcome coded = encode(picture.get(), c, file);
        ASSERT_EQ(coded.code, heif_error_Ok) << coded.message;

        // The planes as an independent decoder gives them, at their own depth (Y4M: a header
        // line naming the layout, a frame line, then the planes one after the other).
        const std::string path = tmp.file("case.avif"), planes = tmp.file("case.y4m");
        testutil::write_bytes(path, file);
        testutil::sh("avifdec " + testutil::q(path) + " " + testutil::q(planes) + " >/dev/null");
        const std::vector<std::uint8_t> y4m = testutil::read_bytes(planes);
        // Only the start is searched, so that the text is looked for near the header and not all
        // through the sample data; the minimum keeps an empty or short file within bounds.
        const std::string head(y4m.begin(), y4m.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(y4m.size(), 200)));
        // Y4M writes no depth for 8 bits, "p" and the depth for colour, and the bare depth for
        // grey: 10-bit 4:2:0 is "C420p10", 12-bit grey is "Cmono12". The 8-bit 4:2:0 name carries
        // "jpeg" instead.
        const std::string depth = c.depth > 8 ? (c.chroma == heif_chroma_monochrome ? "" : "p") + std::to_string(c.depth) : "";
        const char* layout = c.chroma == heif_chroma_monochrome ? "Cmono"
                             : c.chroma == heif_chroma_420      ? (c.depth > 8 ? "C420" : "C420jpeg")
                             : c.chroma == heif_chroma_422      ? "C422"
                                                                : "C444";
        // The spaces on both sides make the whole word match, so "C420" cannot pass for
        // "C420jpeg", nor "C444" for a deeper "C444p10".
        EXPECT_NE(head.find(" " + std::string(layout) + depth + " "), std::string::npos) << head;
        std::size_t at = head.find("FRAME\n");
        ASSERT_NE(at, std::string::npos);
        // Steps over the six bytes of the frame line, to the first sample of the Y plane.
        at += 6;

        const int bytes = c.depth > 8 ? 2 : 1;
        // The largest difference over all planes of the case, so a single bad sample in a colour
        // plane is enough to fail it.
        unsigned worst = 0;
        for (heif_channel ch : channels_of(c)) {
            const bool chroma_plane = ch != heif_channel_Y;
            const int w = plane_width(c, kWidth, chroma_plane), h = plane_height(c, kHeight, chroma_plane);
            // Checked before the plane is read, so short decoder output ends the test instead of
            // being read past its end. A colour plane of the 10-bit 4:2:0 case needs 34 * 23 * 2 =
            // 1564 bytes.
            ASSERT_LE(at + static_cast<std::size_t>(w * h * bytes), y4m.size());
            int stride = 0;
            const std::uint8_t* in = heif_image_get_plane_readonly(picture.get(), ch, &stride);
            for (int y = 0; y < h; ++y) {
                // Y4M rows follow each other without padding, so the step is the plain row size,
                // unlike the stride on the libheif side.
                const std::uint8_t* out = y4m.data() + at + static_cast<std::size_t>(y * w * bytes);
                for (int x = 0; x < w; ++x) {
                    const unsigned a = sample(in + static_cast<std::ptrdiff_t>(y) * stride, c.depth, x);
                    const unsigned b = sample(out, c.depth, x);
                    // The smaller is taken from the larger, as an unsigned difference below zero
                    // would wrap to a huge value.
                    worst = std::max(worst, a > b ? a - b : b - a);
                }
            }
            at += static_cast<std::size_t>(w * h * bytes);
        }
        if (c.lossless) {
            EXPECT_EQ(worst, 0u);
        } else {
            // The allowance scales with the depth to stay the same share of the range: 12 of 255,
            // 48 of 1023, 192 of 4095.
            EXPECT_LE(worst, 12u << (c.depth - 8));  // lossy, but the same picture
        }
    }
}

// A depth AV1 has not and a size beyond its limits: an error from the encode, and the
// encoder usable again afterwards.
TEST(Av1Encoder, RefusesWhatAv1CannotCode) {
    heif_init(nullptr);
    const Case deep{"16-bit", heif_chroma_444, 16, true};
    std::vector<std::uint8_t> file;
    // The temporary picture lives until the end of the full statement, so the pointer stays valid
    // for the whole encode.
    Outcome coded = encode(make_picture(deep, 8, 8).get(), deep, file);
    EXPECT_NE(coded.code, heif_error_Ok);

    // AV1 frames are at most 65536 samples wide; one row of 70000 goes past that while keeping the
    // picture small.
    const Case wide{"too wide", heif_chroma_monochrome, 8, false};
    coded = encode(make_picture(wide, 70000, 1).get(), wide, file);
    ASSERT_NE(coded.code, heif_error_Ok);
    // The text is checked too, so that a refusal for some unrelated reason does not pass for this
    // one.
    EXPECT_NE(coded.message.find("libaom could not"), std::string::npos) << coded.message;

    const Case fine{"8-bit grey", heif_chroma_monochrome, 8, true};
    // The writer appends, so the vector is emptied first: the check below must see bytes from this
    // encode alone.
    file.clear();
    EXPECT_EQ(encode(make_picture(fine, 8, 8).get(), fine, file).code, heif_error_Ok);
    EXPECT_FALSE(file.empty());
}

// An RGB picture is converted by libheif to the colour resolution the "chroma" setting names.
TEST(Av1Encoder, RgbIsAskedForAtTheChosenColourResolution) {
    heif_init(nullptr);
    testutil::TempDir tmp;
    for (const char* chroma : {"420", "422", "444"}) {
        SCOPED_TRACE(chroma);
        heif_image* raw = nullptr;
        ASSERT_EQ(heif_image_create(33, 17, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw).code, heif_error_Ok);
        const Picture picture(raw);
        ASSERT_EQ(heif_image_add_plane(raw, heif_channel_interleaved, 33, 17, 8).code, heif_error_Ok);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
        for (int y = 0; y < 17; ++y) {
            // Bytes simply wrap: the last one, x = 98 and y = 16, is 686 + 208 = 894, stored as
            // 126.
            for (int x = 0; x < 33 * 3; ++x) plane[y * stride + x] = static_cast<std::uint8_t>(x * 7 + y * 13);
        }
        Context ctx(heif_context_alloc());
        Encoder encoder(new_av1_encoder(ctx.get()));
        // Must come before the encode, which is when libheif converts the RGB samples.
        ASSERT_EQ(heif_encoder_set_parameter_string(encoder.get(), "chroma", chroma).code, heif_error_Ok);
        ASSERT_EQ(heif_context_encode_image(ctx.get(), raw, encoder.get(), nullptr, nullptr).code, heif_error_Ok);
        const std::string path = tmp.file("rgb.avif");
        ASSERT_EQ(heif_context_write_to_file(ctx.get(), path.c_str()).code, heif_error_Ok);
        std::string info;
        ASSERT_EQ(testutil::run_command("avifdec --info " + testutil::q(path) + " 2>&1", &info), 0) << info;
        // The label and its padding must match avifdec's printout exactly.
        EXPECT_NE(info.find(std::string("Format         : YUV") + chroma), std::string::npos) << info;
    }
    Context ctx(heif_context_alloc());
    Encoder encoder(new_av1_encoder(ctx.get()));
    // Values outside the accepted ones are refused when they are set, before any picture is
    // involved.
    EXPECT_NE(heif_encoder_set_parameter_string(encoder.get(), "chroma", "411").code, heif_error_Ok);
    EXPECT_NE(heif_encoder_set_parameter_integer(encoder.get(), "speed", 12).code, heif_error_Ok);
}

// At every quality the back end codes a picture exactly as libheif's own AV1 back end does
// (the quantizer it derives from the quality, the tuning), only with less memory: the same
// file to the byte.
TEST(Av1Encoder, SameFilesAsLibheifsOwnBackEnd) {
    heif_init(nullptr);
    const heif_encoder_descriptor* theirs = nullptr;
    // Asks for at most one AV1 encoder named "aom"; without it there is nothing to compare with,
    // so the test is skipped rather than failed.
    if (heif_get_encoder_descriptors(heif_compression_AV1, "aom", &theirs, 1) != 1) {
        GTEST_SKIP() << "libheif has no libaom back end here";
    }
    for (const bool grey : {false, true}) {
        heif_image* raw = nullptr;
        const int width = 96, height = 80;
        ASSERT_EQ(heif_image_create(width, height, grey ? heif_colorspace_monochrome : heif_colorspace_RGB,
                                    grey ? heif_chroma_monochrome : heif_chroma_interleaved_RGB, &raw).code,
                  heif_error_Ok);
        const Picture picture(raw);
        const heif_channel channel = grey ? heif_channel_Y : heif_channel_interleaved;
        ASSERT_EQ(heif_image_add_plane(raw, channel, width, height, 8).code, heif_error_Ok);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(raw, channel, &stride);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width * (grey ? 1 : 3); ++x) {
                // A ramp broken up by a product term, so that the quantizer has detail to work on:
                // x = 10, y = 7 gives 71 ^ 9 = 78.
                plane[y * stride + x] = static_cast<std::uint8_t>((x * 5 + y * 3) ^ (x * y % 23) * 9);
            }
        }
        for (const int quality : {10, 50, 75, 90}) {
            SCOPED_TRACE((grey ? "grey, quality " : "colour, quality ") + std::to_string(quality));
            // Index 0 holds the file from libheif's back end and 1 the one from ours. Declared
            // inside the quality loop, both start empty, as the appending writer needs.
            std::vector<std::uint8_t> files[2];
            for (int ours = 0; ours < 2; ++ours) {
                Context ctx(heif_context_alloc());
                heif_encoder* raw_encoder = nullptr;
                if (ours) {
                    raw_encoder = new_av1_encoder(ctx.get());
                } else {
                    ASSERT_EQ(heif_context_get_encoder(ctx.get(), theirs, &raw_encoder).code, heif_error_Ok);
                }
                // Takes over the encoder from either branch at once, so an ASSERT that returns
                // early still releases it.
                Encoder encoder(raw_encoder);
                // Both encoders get identical settings from here on, so a difference in the files
                // can only come from the back ends.
                heif_encoder_set_lossy_quality(raw_encoder, quality);
                heif_encoder_set_parameter_integer(raw_encoder, "speed", 6);
                heif_encoder_set_parameter_integer(raw_encoder, "threads", 2);
                heif_encoder_set_parameter_string(raw_encoder, "chroma", "444");
                ASSERT_EQ(heif_context_encode_image(ctx.get(), raw, raw_encoder, nullptr, nullptr).code, heif_error_Ok);
                heif_writer writer{1, write_bytes_out};
                ASSERT_EQ(heif_context_write(ctx.get(), &writer, &files[ours]).code, heif_error_Ok);
            }
            EXPECT_EQ(files[0], files[1]);
        }
    }
}
