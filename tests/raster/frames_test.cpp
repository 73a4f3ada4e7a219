// SPDX-License-Identifier: MIT
// Frame access as every decoder gives it: frames 0 to N - 1 in any order, then the end of
// frames for N and beyond and for a negative number, without moving off the current frame.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "raster/codecs/codec.h"
#include "plume/error.h"
#include "test_util.h"

using namespace plume;

namespace {

// Most significant byte first, the order PNG and ICNS both use: the shifts are 24, 16, 8 and 0, so
// 8 goes out as 00 00 00 08.
void put_be32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The length field counts the data alone, while the checksum covers the type and the data, hence
// start is taken after the length and 4 is added to the size. The type must have at least four
// characters.
void png_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(data.size() + 4))));
}

// The IDAT payload of a PNG Plume writes.
Bytes idat_of(const Image& img) {
    const Bytes png = encode_to_memory(img, "PNG");
    Bytes data;
    // Starts past the 8-byte signature. Each chunk costs 12 bytes besides its data (length, type,
    // checksum), so IHDR with 13 bytes moves pos from 8 to 33. Data of several IDAT chunks is
    // joined, because together they form one zlib stream.
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        const std::uint32_t n = std::uint32_t{png[pos]} << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
        if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0) data.insert(data.end(), &png[pos + 8], &png[pos + 8 + n]);
        pos += 12 + n;
    }
    return data;
}

// An animated PNG of three 8x6 "RGBA" frames, the first one the default image.
Bytes apng() {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put_be32(ihdr, 8);
    put_be32(ihdr, 6);
    // Bit depth 8 and colour type 6 (RGBA), which must agree with the pattern images whose IDAT
    // data is reused below.
    for (std::uint8_t v : {8, 6, 0, 0, 0}) ihdr.push_back(v);
    png_chunk(out, "IHDR", ihdr);
    Bytes actl;
    // Three frames, then a play count of 0, which means looping without end.
    put_be32(actl, 3);
    put_be32(actl, 0);
    png_chunk(out, "acTL", actl);
    // One counter runs through fcTL and fdAT chunks alike: frame 0 takes 0, frame 1 takes 1 and 2,
    // frame 2 takes 3 and 4. IDAT carries no number, so frame 0 uses only one.
    std::uint32_t sequence = 0;
    for (unsigned frame = 0; frame < 3; ++frame) {
        Bytes fctl;
        for (std::uint32_t v : {sequence++, 8u, 6u, 0u, 0u}) put_be32(fctl, v);
        for (std::uint8_t v : {0, 10, 0, 100, 0, 0}) fctl.push_back(v);  // 1/10 s, no dispose, copied
        png_chunk(out, "fcTL", fctl);
        const Bytes pixels = idat_of(testutil::pattern_image(Mode::RGBA, 8, 6, frame + 1));
        // An fcTL ahead of IDAT is what makes the default image the first frame of the animation.
        if (frame == 0) {
            png_chunk(out, "IDAT", pixels);
            continue;
        }
        Bytes fdat;
        put_be32(fdat, sequence++);
        fdat.insert(fdat.end(), pixels.begin(), pixels.end());
        png_chunk(out, "fdAT", fdat);
    }
    png_chunk(out, "IEND", {});
    return out;
}

// Three PNG pictures of 16, 32 and 128 pixels in their ICNS entries.
Bytes icns() {
    Bytes entries;
    const std::pair<const char*, int> slots[] = {{"icp4", 16}, {"icp5", 32}, {"ic07", 128}};
    for (const auto& [type, side] : slots) {
        const Bytes png = encode_to_memory(testutil::pattern_image(Mode::RGBA, side, side), "PNG");
        entries.insert(entries.end(), type, type + 4);
        // Unlike a PNG chunk length, an ICNS entry length includes its own 8-byte header, and so
        // does the total in the file header.
        put_be32(entries, static_cast<std::uint32_t>(8 + png.size()));
        entries.insert(entries.end(), png.begin(), png.end());
    }
    Bytes out = {'i', 'c', 'n', 's'};
    put_be32(out, static_cast<std::uint32_t>(8 + entries.size()));
    out.insert(out.end(), entries.begin(), entries.end());
    return out;
}

// Three frames in each format that claims several: built byte by byte above, or by
// command-line tools from a three-frame GIF.
std::map<std::string, Bytes> three_frame_files(const testutil::TempDir& dir) {
    const std::string gif = dir.file("three.gif");
    // Has to run first, since the TIFF, WEBP and JXL commands read this GIF.
    testutil::sh("convert-im6.q16 -delay 10 -size 8x6 xc:red xc:lime xc:blue -loop 0 " + testutil::q(gif));
    const auto made = [&](const std::string& command, const std::string& name) {
        testutil::sh(command);
        return testutil::read_bytes(dir.file(name));
    };
    // The parentheses are escaped for the shell, and each group gives its picture its own size.
    const std::string icon_sizes = "-size 16x16 xc:red \\( -size 32x32 xc:lime \\) \\( -size 48x48 xc:blue \\) ";
    return {
        {"PNG", apng()},
        {"GIF", testutil::read_bytes(gif)},
        {"TIFF", made("convert-im6.q16 " + testutil::q(gif) + " " + testutil::q(dir.file("three.tif")), "three.tif")},
        {"WEBP", made("gif2webp -quiet -lossy " + testutil::q(gif) + " -o " + testutil::q(dir.file("three.webp")), "three.webp")},
        {"ICO", made("convert-im6.q16 " + icon_sizes + testutil::q(dir.file("three.ico")), "three.ico")},
        {"ICNS", icns()},
        {"JXL", made("cjxl " + testutil::q(gif) + " " + testutil::q(dir.file("three.jxl")) + " >/dev/null 2>&1", "three.jxl")},
    };
}

// The bytes are copied into a shared buffer, so a temporary can be passed in.
std::unique_ptr<Decoder> open_with(const Codec& codec, const Bytes& bytes) {
    return codec.open(std::make_shared<const std::vector<std::uint8_t>>(bytes));
}

// Every seek outside 0..count-1 is the end of frames and leaves the current frame as it was.
void expect_end_of_frames(Decoder& decoder, int count) {
    const int before = decoder.frame_index();
    for (int n : {count, count + 1, 1 << 30, -1, -(1 << 30)}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(decoder.seek(n));
        EXPECT_EQ(decoder.frame_index(), before);
    }
}

}  // namespace

TEST(Frames, EveryMultiFrameFormatSeeksForwardBackAndToTheEnd) {
    testutil::TempDir dir;
    const std::map<std::string, Bytes> files = three_frame_files(dir);
    for (const Codec& codec : codecs()) {
        if (!(codec.holds & kFrames)) continue;
        SCOPED_TRACE(codec.name);
        const auto file = files.find(codec.name);
        // The keys of three_frame_files must equal the codec names, or the lookup stops the test
        // here.
        ASSERT_NE(file, files.end()) << "a format that claims frames needs a file of three here";
        std::unique_ptr<Decoder> decoder = open_with(codec, file->second);
        // The opening frame may be any of the three; it is not assumed to be 0.
        EXPECT_GE(decoder->frame_index(), 0);
        EXPECT_LT(decoder->frame_index(), 3);
        expect_end_of_frames(*decoder, 3);
        // Starting with 2 skips over frame 1, and ending with 0 sets the index expected after the
        // loop.
        for (int n : {2, 0, 1, 1, 2, 0}) {  // back and forth, and again on the same frame
            SCOPED_TRACE(n);
            ASSERT_TRUE(decoder->seek(n));
            EXPECT_EQ(decoder->frame_index(), n);
            // Taken before decoding, so it must already describe the frame just sought; the ICO
            // and ICNS pictures differ in size, which shows up a stale answer.
            const FrameInfo info = decoder->frame_info();
            const Image frame = decoder->decode();
            EXPECT_EQ(frame.width(), info.width);
            EXPECT_EQ(frame.height(), info.height);
            EXPECT_EQ(frame.mode(), info.mode);
        }
        expect_end_of_frames(*decoder, 3);
        EXPECT_EQ(decoder->frame_index(), 0);
    }
}

TEST(Frames, SingleFrameFormatsHaveFrameZeroOnly) {
    for (const Codec& codec : codecs()) {
        // A codec with an encoder but no encoder_present check counts as able to write.
        if ((codec.holds & kFrames) || !codec.encode || (codec.encoder_present && !codec.encoder_present())) continue;
        SCOPED_TRACE(codec.name);
        std::unique_ptr<Decoder> decoder =
            open_with(codec, encode_to_memory(testutil::pattern_image(Mode::RGB, 16, 16), codec.name));
        EXPECT_EQ(decoder->frame_index(), 0);
        // With a count of 1, even seek(1) must fail, and frame 0 must still decode afterwards.
        expect_end_of_frames(*decoder, 1);
        ASSERT_TRUE(decoder->seek(0));
        EXPECT_EQ(decoder->decode().width(), 16);
    }
}
