#include "lm/work_split.hpp"

#include <algorithm>

namespace tarnovel::WorkSplit {

std::vector<int> even(int units, int items)
{
    std::vector<int> bounds{0};
    if (units <= 0)
        return bounds;
    const int per = std::max(1, (units + std::max(1, items) - 1) / std::max(1, items));
    for (int at = per; at < units; at += per)
        bounds.push_back(at);
    bounds.push_back(units);
    return bounds;
}

std::vector<int> shrinking(int units, int threads, int minUnits)
{
    std::vector<int> bounds{0};
    threads = std::max(1, threads);
    minUnits = std::max(1, minUnits);
    for (int at = 0; at < units;) {
        at = std::min(units, at + std::max(minUnits, (units - at) / threads));
        bounds.push_back(at);
    }
    return bounds;
}

}  // namespace tarnovel::WorkSplit
