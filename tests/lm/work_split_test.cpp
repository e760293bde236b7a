/*
 * Checks WorkSplit against fixed tables. even(units, items) returns piece boundaries from 0 to
 * units: 10 units in 4 items gives pieces of 3, with a last piece of 1. pieceUnits(units,
 * unitBytes, threads) chooses the units per piece, bounded by a byte budget and by half a thread's
 * share, and never less than 1.
 */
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
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bounds, c.expected) << c.what;
}

TEST(WorkSplitTest, PiecesOfAFewHundredKilobytesAndAtMostHalfAShare)
{
    struct Case {
        const char* what;
        int units;
        std::size_t unitBytes;
        int threads;
        int expected;
    };
    // Worked cases: 384 KB at 6 KB per unit gives 64. 192 units over 8 threads is 24 per thread,
    // so half is 12. 100 units over 8 threads, halved, is 6.25, which rounds up to 7.
    const Case cases[] = {
        {"the output head, by bytes: 384 KB / 6 KB", 18992, 6144, 8, 64},
        {"a small product, by half a share: 192 / 16", 192, 6144, 8, 12},
        {"gate and up at 1536 columns, by bytes", 140, 98304, 8, 4},
        {"half a share, rounded up: 100 / 16", 100, 1024, 8, 7},
        {"one thread, by bytes", 1000, 1024, 1, 384},
        {"units larger than a piece", 10, 1 << 20, 2, 1},
        {"nothing to do", 0, 6144, 8, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WorkSplit::pieceUnits(c.units, c.unitBytes, c.threads), c.expected) << c.what;
}

}  // namespace
}  // namespace tarnovel
