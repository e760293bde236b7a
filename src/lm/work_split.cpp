/*
 * Cuts a loop's units into item bounds or per-piece unit counts by ceiling division, with every
 * divisor kept at least 1 so zero or negative counts never divide by zero.
 */
#include "lm/work_split.hpp"

#include <algorithm>

namespace tarnovel::WorkSplit {

std::vector<int> even(int units, int items)
{
    std::vector<int> bounds{0};
    if (units <= 0)
        return bounds;
    // Units per item, rounded up: 10 units over 3 items gives per 4 and bounds {0, 4, 8, 10}.
    const int per = std::max(1, (units + std::max(1, items) - 1) / std::max(1, items));
    for (int at = per; at < units; at += per)
        bounds.push_back(at);
    bounds.push_back(units);
    return bounds;
}

int pieceUnits(int units, std::size_t unitBytes, int threads)
{
    constexpr std::size_t pieceBytes = 384 * 1024;
    const int byBytes = static_cast<int>(std::min<std::size_t>(pieceBytes / std::max<std::size_t>(1, unitBytes), 1 << 30));
    // Half a thread's share, rounded up: 100 units over 4 threads gives (100 + 7) / 8 = 13.
    const int halfShare = (units + 2 * std::max(1, threads) - 1) / (2 * std::max(1, threads));
    return std::max(1, std::min(byBytes, halfShare));
}

}  // namespace tarnovel::WorkSplit
