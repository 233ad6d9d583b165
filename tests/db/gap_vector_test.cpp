// The row order's sequence against std::deque, over inserts and erases at both ends and
// inside, through several regrowths.
#include "GapVector.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace {
TEST(GapVector, KeepsTheOrderOfADequeThroughInsertsAndErases) {
    std::mt19937 rng(7);
    TGapVector<int> v;
    std::deque<int> want;
    for (int step = 0; step < 20000; ++step) {
        const size_t n = want.size();
        const unsigned roll = rng() % 10;
        if (roll < 6 || n == 0) {
            // Front, back and anywhere between.
            size_t pos = roll == 0 ? 0 : roll == 1 ? n : rng() % (n + 1);
            v.insert(pos, step);
            want.insert(want.begin() + static_cast<long>(pos), step);
        } else {
            size_t pos = roll == 6 ? 0 : roll == 7 ? n - 1 : rng() % n;
            v.erase(pos);
            want.erase(want.begin() + static_cast<long>(pos));
        }
        ASSERT_EQ(v.size(), want.size()) << "step " << step;
        if (step % 97 == 0) {
            for (size_t i = 0; i < want.size(); ++i) {
                ASSERT_EQ(v[i], want[i]) << "step " << step << ", item " << i;
            }
        }
    }
    ASSERT_TRUE(std::equal(v.begin(), v.end(), want.begin(), want.end()));
    v.clear();
    EXPECT_TRUE(v.empty());
    v.push_back(1);
    v.insert(0, 0);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 1);
}
} // namespace
