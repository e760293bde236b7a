#include "lm/work_split.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnovel {
namespace {

using Bounds = std::vector<int>;

TEST(WorkSplitTest, KnownSplits)
{
    struct Case {
        const char* what;
        Bounds bounds;
        Bounds expected;
    };
    const Case cases[] = {
        {"even, last item shorter", WorkSplit::even(10, 4), {0, 3, 6, 9, 10}},
        {"even, fewer units than items", WorkSplit::even(3, 8), {0, 1, 2, 3}},
        {"even, nothing to do", WorkSplit::even(0, 4), {0}},
        // 20/4 = 5, then 15/4 = 3, 12/4 = 3, 9/4 = 2, then the minimum of 2, and what is left.
        {"shrinking", WorkSplit::shrinking(20, 4, 2), {0, 5, 8, 11, 13, 15, 17, 19, 20}},
        {"shrinking, the minimum above a share", WorkSplit::shrinking(10, 8, 4), {0, 4, 8, 10}},
        {"shrinking, one thread", WorkSplit::shrinking(7, 1, 1), {0, 7}},
        {"shrinking, nothing to do", WorkSplit::shrinking(0, 8, 8), {0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bounds, c.expected) << c.what;
}

// Every unit in exactly one item, and shrinking items never grow again; a gap or an overlap
// would leave rows of a product unset or computed twice.
TEST(WorkSplitTest, ShrinkingItemsCoverEveryUnitOnceAndNeverGrow)
{
    for (const int units : {1, 7, 64, 140, 256, 18992}) {
        for (const int threads : {1, 2, 3, 8}) {
            for (const int minUnits : {1, 8}) {
                const Bounds b = WorkSplit::shrinking(units, threads, minUnits);
                ASSERT_GE(b.size(), 2u);
                EXPECT_EQ(b.front(), 0);
                EXPECT_EQ(b.back(), units);
                for (std::size_t i = 1; i < b.size(); ++i) {
                    ASSERT_GT(b[i], b[i - 1]) << units << " units, " << threads << " threads";
                    if (i + 1 < b.size()) {  // all but the last
                        EXPECT_GE(b[i] - b[i - 1], std::min(units, minUnits));
                    }
                    if (i >= 2 && i + 1 < b.size()) {
                        EXPECT_LE(b[i] - b[i - 1], b[i - 1] - b[i - 2]);
                    }
                }
                // Shares of what is left: about `threads` items per halving, not one per unit.
                EXPECT_LE(b.size(), static_cast<std::size_t>(threads * 24 + 2));
            }
        }
    }
}

}  // namespace
}  // namespace tarnovel
