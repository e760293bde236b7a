#pragma once

#include <vector>

// How a parallel loop over `units` (blocks of rows, groups) is cut into items. Each function
// returns the items' bounds: 0 = b[0] < b[1] < ... < b[n] = units, item i being
// [b[i], b[i+1]); no bounds but {0} for no units.
namespace tarnovel::WorkSplit {

// `items` items of equal size (the last may be shorter), fewer when there are fewer units.
std::vector<int> even(int units, int items);

// Items that shrink as the work runs out: each takes 1/`threads` of what is left, and at
// least `minUnits`. The first round reads in long runs, and the threads still end close
// together, since the last items are small.
std::vector<int> shrinking(int units, int threads, int minUnits);

}  // namespace tarnovel::WorkSplit
