// SPDX-License-Identifier: MIT
// Replays every input kept under tests/fuzz/fixtures/TARGET (what the fuzzers found, and
// hand-made hostile files; TARGET is a format, "any" or "roundtrip") through the same work the
// fuzz targets do: each must decode or fail with plume::Error, under the normal build and the
// sanitizer build alike. Frames beyond 2^24 pixels are opened but not decoded here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "../fuzz/fuzz_decode.h"
#include "test_util.h"

namespace fs = std::filesystem;

TEST(FuzzReplay, EveryKeptInputDecodesOrFailsCleanly) {
    const fs::path root = QUILLMERE_FUZZ_FIXTURES;
    ASSERT_TRUE(fs::is_directory(root)) << root;
    int inputs = 0;
    for (const auto& folder : fs::directory_iterator(root)) {
        if (!folder.is_directory()) continue;
        std::string format = folder.path().filename().string();
        std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return std::toupper(c); });
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            if (!entry.is_regular_file()) continue;
            SCOPED_TRACE(entry.path().string());
            const std::vector<std::uint8_t> bytes = testutil::read_bytes(entry.path());
            EXPECT_NO_THROW(fuzzing::run(format, bytes.data(), bytes.size(), fuzzing::kReplayFramePixels));
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0);
}
