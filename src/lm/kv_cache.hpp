#pragma once

#include <vector>

namespace tarnovel {

// Keys and values of every position seen so far, per layer, rotated keys included.
struct KvCache {
    int length = 0;    // positions held
    int capacity = 0;  // positions allocated
    std::vector<std::vector<float>> keys;    // per layer: capacity * kv dimension
    std::vector<std::vector<float>> values;  // per layer: capacity * kv dimension
};

}  // namespace tarnovel
