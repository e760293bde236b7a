#pragma once

#include "lm/thread_pool.hpp"

namespace tarnovel::Attention {

// The most query heads that may share one key-value head.
constexpr int maxGroup = 32;

struct Shape {
    int heads = 0;
    int kvHeads = 0;
    int headDim = 0;
};

// Causal grouped-query attention of `count` new positions (from `start` on) over the cached
// keys and values of positions [0, start + count), `kvHeads * headDim` floats per position.
// `queries` and `out` hold `heads * headDim` floats per new position.
//
// The positions are taken in fixed chunks, each with its own maximum, sum and weighted
// values, which are then combined in chunk order. The chunks are absolute, so a position
// gets the same numbers whether it is computed in a prompt or alone, and whichever threads
// compute the chunks; a single new position spreads its chunks over the threads.
void run(ThreadPool& pool, const Shape& shape, float scale, const float* queries, const float* keys,
         const float* values, int start, int count, float* out);

}  // namespace tarnovel::Attention
