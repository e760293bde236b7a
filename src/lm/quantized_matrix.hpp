#pragma once

#include "lm/safetensors_file.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnovel {

// A 4-bit matrix as stored: for each row, the columns in groups of 64, each group a scale
// and a bias (16-bit floats) and 32 bytes of codes, element k in the 32-bit word k/8 at bits
// 4*(k%8), low nibble first; an element is scale * code + bias. Points into the mapped file.
struct QuantizedMatrix {
    static constexpr int groupSize = 64;
    int rows = 0;
    int cols = 0;
    const std::byte* codes = nullptr;   // rows * cols / 2 bytes
    const std::byte* scales = nullptr;  // rows * cols / 64 values
    const std::byte* biases = nullptr;  // rows * cols / 64 values
    TensorDType scaleType = TensorDType::bf16;  // bf16 or f16

    int groups() const { return cols / groupSize; }
    float scale(int row, int group) const;
    float bias(int row, int group) const;
    int code(int row, int col) const;
};

// Float vectors quantized to 8 bits per group of 64 for the integer kernels. Within a group
// the 32 even-indexed elements come first and the 32 odd-indexed ones after, matching how
// the two nibbles of a code byte hold an even and an odd element.
struct QuantizedActivations {
    int count = 0;
    int cols = 0;
    std::vector<std::int8_t> values;  // count * cols
    std::vector<float> scales;        // count * cols / 64: value = scale * q
    std::vector<float> sums;          // count * cols / 64: sums of the original elements

    // `x` holds `count` vectors of `cols` floats, `stride` floats apart.
    void quantize(const float* x, int count, int cols, int stride);

    // The same in parts (groups are independent, so threads may share the work): size the
    // arrays, then quantize group `group` of vector `vector` from its 64 floats.
    void prepare(int count, int cols);
    void quantizeGroup(int vector, int group, const float* values);
};

}  // namespace tarnovel
