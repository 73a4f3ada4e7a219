// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "plume/ops.h"
#include "plume/parallel.h"
#include "test_util.h"

using namespace plume;

namespace {

// Where the pixel at (x, y) of a width x height image lands, pixel by pixel.
struct Target {
    int x, y;
};
Target moved(Transpose op, int x, int y, int width, int height) {
    switch (op) {
        case Transpose::Rotate90Clockwise: return {height - 1 - y, x};
        case Transpose::Rotate90CounterClockwise: return {y, width - 1 - x};
        case Transpose::Rotate180: return {width - 1 - x, height - 1 - y};
        case Transpose::FlipLeftRight: return {width - 1 - x, y};
        case Transpose::FlipTopBottom: return {x, height - 1 - y};
    }
    return {x, y};
}

// The plain per-pixel version the fast code must agree with.
Image reference(const Image& in, Transpose op) {
    const bool quarter = op == Transpose::Rotate90Clockwise || op == Transpose::Rotate90CounterClockwise;
    Image out(in.mode(), quarter ? in.height() : in.width(), quarter ? in.width() : in.height());
    if (in.palette()) out.set_palette(*in.palette());
    const std::size_t size = in.pixel_bytes();
    for (int y = 0; y < in.height(); ++y) {
        for (int x = 0; x < in.width(); ++x) {
            const Target t = moved(op, x, y, in.width(), in.height());
            std::memcpy(out.mutable_row(t.y) + t.x * size, in.row(y) + x * size, size);
        }
    }
    return out;
}

constexpr Transpose kAllOps[] = {Transpose::Rotate90Clockwise, Transpose::Rotate90CounterClockwise,
                                 Transpose::Rotate180, Transpose::FlipLeftRight, Transpose::FlipTopBottom};

// One mode per pixel size (1 to 4 bytes), plus the palette and 32-bit kinds.
constexpr Mode kModes[] = {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA, Mode::P, Mode::I, Mode::F, Mode::One};

}  // namespace

TEST(Transpose, MatchesPixelByPixelReference) {
    // Sizes below a tile, and across tile edges with partial tiles and partial 4x4 blocks.
    for (auto [w, h] : {std::pair{7, 5}, std::pair{6, 4}, std::pair{150, 77}, std::pair{68, 66}}) {
        for (Mode mode : kModes) {
            const Image in = testutil::pattern_image(mode, w, h, 3);
            for (Transpose op : kAllOps) {
                const Image out = transpose(in, op);
                EXPECT_TRUE(out.same_pixels(reference(in, op)))
                    << mode_name(mode) << " " << w << "x" << h << " op " << static_cast<int>(op);
            }
        }
    }
}

// Big images are turned by several threads, each on its own band of destination rows; the
// bands meet off the tile grid here (odd sizes) and three threads split even two cores.
TEST(Transpose, SplitBetweenThreadsMatchesReference) {
    set_thread_limit(3);
    for (auto [w, h] : {std::pair{1501, 601}, std::pair{601, 1501}}) {
        for (Mode mode : {Mode::L, Mode::LA, Mode::RGB, Mode::RGBA}) {
            const Image in = testutil::pattern_image(mode, w, h, 5);
            for (Transpose op : kAllOps) {
                EXPECT_TRUE(transpose(in, op).same_pixels(reference(in, op)))
                    << mode_name(mode) << " " << w << "x" << h << " op " << static_cast<int>(op);
            }
        }
    }
    set_thread_limit(0);
}

TEST(Transpose, KeepsMetadataAndPaletteButNoFormat) {
    Image in = testutil::pattern_image(Mode::P, 9, 4);
    in.info()["dpi"] = RealPair{300, 150};
    in.set_format("PNG");
    for (Transpose op : kAllOps) {
        const Image out = transpose(in, op);
        EXPECT_EQ(out.info(), in.info());
        EXPECT_EQ(out.format(), "");
        ASSERT_NE(out.palette(), nullptr);
        EXPECT_EQ(*out.palette(), *in.palette());
    }
    const Image turned = transpose(in, Transpose::Rotate90Clockwise);
    EXPECT_EQ(turned.width(), 4);
    EXPECT_EQ(turned.height(), 9);
}

TEST(Transpose, TurnsAndFlipsUndoThemselves) {
    const Image in = testutil::pattern_image(Mode::RGB, 67, 130);
    Image turned = in;
    for (int i = 0; i < 4; ++i) turned = transpose(turned, Transpose::Rotate90Clockwise);
    EXPECT_TRUE(turned.same_pixels(in));
    EXPECT_TRUE(transpose(transpose(in, Transpose::Rotate90Clockwise), Transpose::Rotate90CounterClockwise).same_pixels(in));
    EXPECT_TRUE(transpose(transpose(in, Transpose::FlipLeftRight), Transpose::FlipTopBottom)
                    .same_pixels(transpose(in, Transpose::Rotate180)));
}

TEST(Transpose, EmptyImagesSwapTheirSizes) {
    const Image in(Mode::RGB, 0, 5);
    const Image out = transpose(in, Transpose::Rotate90CounterClockwise);
    EXPECT_EQ(out.width(), 5);
    EXPECT_EQ(out.height(), 0);
    EXPECT_EQ(transpose(in, Transpose::FlipLeftRight).height(), 5);
}
