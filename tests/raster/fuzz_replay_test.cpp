// SPDX-License-Identifier: MIT
// Replays what the fuzz targets keep in the tree through the same work they do, under the
// normal build and the sanitizer build alike: each input must decode or fail with
// plume::Error.
//   tests/fuzz/fixtures/TARGET  what the fuzzers found and hand-made hostile files, run under
//                               the target's limits and again at Plume's full limits (frames
//                               beyond 2^24 pixels opened but not decoded there)
//   tests/fuzz/corpus/TARGET    each target's minimised corpus, under the target's limits and
//                               the budget's decoded pixels (the bomb target's too, to stay fast);
//                               not the round trip's, which encodes every input to every format
//                               (a quarter of a minute here, minutes under the sanitizers)
// TARGET is a format, "any", "bomb", "roundtrip", "icc" or "exif".
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "../fuzz/fuzz_decode.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// Plume's limits for the life of one replay, the full ones back after it.
class ScopedLimits {
public:
    explicit ScopedLimits(const plume::Limits& limits) { plume::set_limits(limits); }
    ~ScopedLimits() { plume::set_limits(plume::Limits{}); }
    ScopedLimits(const ScopedLimits&) = delete;
    ScopedLimits& operator=(const ScopedLimits&) = delete;
};

// Runs every file under root/TARGET as its target does (decoding at most total_pixels per
// input when given); returns how many there were.
int replay(const fs::path& root, bool also_at_full_limits, std::optional<long long> total_pixels = std::nullopt,
           const std::string& skipped = "") {
    int inputs = 0;
    if (!fs::is_directory(root)) return 0;
    for (const auto& folder : fs::directory_iterator(root)) {
        if (!folder.is_directory()) continue;
        std::string target = folder.path().filename().string();
        std::transform(target.begin(), target.end(), target.begin(), [](unsigned char c) { return std::toupper(c); });
        if (target == skipped) continue;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            if (!entry.is_regular_file()) continue;
            SCOPED_TRACE(entry.path().string());
            const std::vector<std::uint8_t> bytes = testutil::read_bytes(entry.path());
            {
                const ScopedLimits limits(fuzzing::limits_for(target));
                EXPECT_NO_THROW(
                    fuzzing::run(target, bytes.data(), bytes.size(), fuzzing::kReplayFramePixels, total_pixels));
            }
            if (also_at_full_limits && target != "ICC" && target != "EXIF") {
                EXPECT_NO_THROW(fuzzing::run(target, bytes.data(), bytes.size(), fuzzing::kReplayFramePixels,
                                             std::numeric_limits<long long>::max()));
            }
            ++inputs;
        }
    }
    return inputs;
}

}  // namespace

TEST(FuzzReplay, EveryFixtureDecodesOrFailsCleanly) {
    const fs::path root = QUILLMERE_FUZZ_FIXTURES;
    ASSERT_TRUE(fs::is_directory(root)) << root;
    EXPECT_GT(replay(root, true), 0);
}

TEST(FuzzReplay, EveryKeptCorpusInputRunsCleanly) {
    const fs::path root = fs::path(QUILLMERE_FUZZ_FIXTURES).parent_path() / "corpus";
    ASSERT_TRUE(fs::is_directory(root)) << root;
    EXPECT_GT(replay(root, false, fuzzing::kBudgetDecodedPixels, "ROUNDTRIP"), 0);
}
