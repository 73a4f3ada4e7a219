// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "plume/parallel.h"

using namespace plume;

namespace {

struct Split {
    int count, min_part, align, threads;
    int parts;  // how many parts the job should come in
};

// Collects the parts of one job, sorted by start because threads may record them in a varying
// order. The limit stays set after the call, so it goes back to 0 before returning.
std::vector<std::pair<int, int>> parts_of(const Split& s) {
    set_thread_limit(s.threads);
    std::mutex lock;
    std::vector<std::pair<int, int>> parts;
    detail::parallel_for(s.count, s.min_part, s.align, [&](int begin, int end) {
        // The callback can run on several threads at once, and growing a shared vector needs the
        // lock.
        const std::lock_guard<std::mutex> hold(lock);
        parts.emplace_back(begin, end);
    });
    set_thread_limit(0);
    std::sort(parts.begin(), parts.end());
    return parts;
}

}  // namespace

TEST(ParallelFor, CoversTheRangeOnceInAlignedParts) {
    // The expected count follows the tightest bound: 1000 items with a minimum of 400 allow two
    // parts, and 65 items aligned to 32 can be cut just at 32 and 64, so three parts despite 8
    // threads.
    const Split cases[] = {
        {1000, 1, 1, 3, 3},   {1000, 1, 32, 3, 3},  {1000, 400, 1, 8, 2},  {1000, 600, 1, 8, 1},
        {7, 1, 4, 4, 2},      {1, 1, 1, 4, 1},      {100, 1, 1, 1, 1},     {6000, 10, 2, 2, 2},
        {65, 1, 32, 8, 3},
    };
    for (const Split& s : cases) {
        const auto parts = parts_of(s);
        SCOPED_TRACE(::testing::Message() << s.count << " by " << s.min_part << " align " << s.align << " on "
                                          << s.threads);
        ASSERT_EQ(static_cast<int>(parts.size()), s.parts);
        int next = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].first, next);
            EXPECT_LT(parts[i].first, parts[i].second);
            if (i + 1 < parts.size()) {
                // The last part is exempt, as it ends at the count: 7 items aligned to 4 come as
                // 0-4 and 4-7.
                EXPECT_EQ(parts[i].second % s.align, 0);
            }
            next = parts[i].second;
        }
        EXPECT_EQ(next, s.count);
    }
    EXPECT_TRUE(parts_of({0, 1, 1, 4, 0}).empty());
}

TEST(ParallelFor, AFailingPartIsReportedAfterAllParts) {
    set_thread_limit(4);
    std::mutex lock;
    int finished = 0;
    EXPECT_THROW(detail::parallel_for(400, 1, 1,
                                      [&](int begin, int) {
                                          // The part starting at 0 is the one that doesn't throw,
                                          // so a count of 1 shows that failures elsewhere didn't
                                          // stop it.
                                          if (begin > 0) throw std::runtime_error("part failed");
                                          const std::lock_guard<std::mutex> hold(lock);
                                          ++finished;
                                      }),
                 std::runtime_error);
    EXPECT_EQ(finished, 1);  // the caller's own part ran to its end
    set_thread_limit(0);
}
