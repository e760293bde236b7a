#pragma once

#include <cstddef>
#include <vector>

// How a parallel loop over `units` (blocks of rows, groups) is cut into items or pieces.
namespace tarnovel::WorkSplit {

// `items` items of equal size (the last may be shorter), fewer when there are fewer units, as
// their bounds: 0 = b[0] < b[1] < ... < b[n] = units, item i being [b[i], b[i+1]); no bounds
// but {0} for no units.
std::vector<int> even(int units, int items);

// How many units of `unitBytes` bytes a piece of a loop over `threads` threads takes at most
// (ThreadPool::runRanges): about 384 KB, so a piece is one long read, and no more than half
// of a thread's share, so others can still take over part of the share of a thread that is
// held up. At least 1.
int pieceUnits(int units, std::size_t unitBytes, int threads);

}  // namespace tarnovel::WorkSplit
