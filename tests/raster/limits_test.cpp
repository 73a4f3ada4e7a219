// SPDX-License-Identifier: MIT
// Plume's limits as a caller lowers them: every allocation and every decoder's header check
// goes by them, values beyond the ceilings are held to those, and nonsense is refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "raster/codecs/codec.h"
#include "plume/error.h"
#include "plume/file.h"
#include "test_util.h"

using plume::Error;
using plume::Limits;

namespace {

class Lowered : public ::testing::Test {
protected:
    void TearDown() override { plume::set_limits(Limits{}); }
};

std::string error_of(const std::function<void()>& work) {
    try {
        work();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST_F(Lowered, ImagesAndDecodersGoByTheLoweredPixelLimit) {
    testutil::TempDir dir;
    const std::string path = dir.file("wide.png");
    plume::save(plume::Image(plume::Mode::L, 300, 200), path);

    plume::set_limits({50000, 64LL << 20});
    EXPECT_EQ(plume::limits().pixels, 50000);
    EXPECT_EQ(error_of([] { plume::Image(plume::Mode::RGB, 250, 201); }),
              "image size 250x201 exceeds the limit of 50000 pixels");
    EXPECT_NO_THROW(plume::Image(plume::Mode::RGB, 250, 200));
    // Refused from the header, before any pixel is decoded.
    EXPECT_EQ(error_of([&] { plume::ImageFile::open(path); }), "image size 300x200 exceeds the limit of 50000 pixels");

    plume::set_limits(Limits{});
    EXPECT_EQ(plume::load(path).width(), 300);
}

TEST_F(Lowered, CeilingsHoldAndNonsenseIsRefused) {
    plume::set_limits({plume::kMaxPixels * 4, plume::kMaxWorkingMemory * 4});
    EXPECT_EQ(plume::limits().pixels, plume::kMaxPixels);
    EXPECT_EQ(plume::limits().working_memory, plume::kMaxWorkingMemory);
    EXPECT_THROW(plume::set_limits({0, 1}), Error);
    EXPECT_THROW(plume::set_limits({1, -5}), Error);
    EXPECT_EQ(plume::limits().pixels, plume::kMaxPixels);  // a refused call changes nothing
}
