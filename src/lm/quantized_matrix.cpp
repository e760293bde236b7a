#include "lm/quantized_matrix.hpp"

#include "lm/half_float.hpp"

#include <algorithm>
#include <cmath>

namespace tarnovel {

namespace {

float load16(const std::byte* base, std::size_t index, TensorDType type)
{
    const std::uint16_t bits = HalfFloat::loadU16(base + 2 * index);
    return type == TensorDType::f16 ? HalfFloat::fromF16(bits) : HalfFloat::fromBF16(bits);
}

}  // namespace

float QuantizedMatrix::scale(int row, int group) const
{
    return load16(scales, static_cast<std::size_t>(row) * groups() + group, scaleType);
}

float QuantizedMatrix::bias(int row, int group) const
{
    return load16(biases, static_cast<std::size_t>(row) * groups() + group, scaleType);
}

int QuantizedMatrix::code(int row, int col) const
{
    const auto byte = static_cast<std::uint8_t>(codes[static_cast<std::size_t>(row) * (cols / 2) + col / 2]);
    return (col % 2 == 0) ? (byte & 0x0F) : (byte >> 4);
}

void QuantizedActivations::prepare(int vectorCount, int columnCount)
{
    count = vectorCount;
    cols = columnCount;
    const auto groupCount = static_cast<std::size_t>(cols / QuantizedMatrix::groupSize);
    values.resize(static_cast<std::size_t>(count) * cols);
    scales.resize(static_cast<std::size_t>(count) * groupCount);
    sums.resize(static_cast<std::size_t>(count) * groupCount);
}

void QuantizedActivations::quantizeGroup(int vector, int g, const float* group)
{
    const int groupCount = cols / QuantizedMatrix::groupSize;
    float largest = 0.0f;
    float sum = 0.0f;
    for (int i = 0; i < QuantizedMatrix::groupSize; ++i) {
        largest = std::max(largest, std::fabs(group[i]));
        sum += group[i];
    }
    const float scale = largest / 127.0f;
    const float inverse = largest > 0.0f ? 127.0f / largest : 0.0f;
    std::int8_t* out = values.data() + static_cast<std::size_t>(vector) * cols + g * QuantizedMatrix::groupSize;
    for (int i = 0; i < QuantizedMatrix::groupSize; ++i) {
        const int q = static_cast<int>(std::lrintf(group[i] * inverse));
        const int slot = (i % 2 == 0) ? i / 2 : 32 + i / 2;
        out[slot] = static_cast<std::int8_t>(std::clamp(q, -127, 127));
    }
    scales[static_cast<std::size_t>(vector) * groupCount + g] = scale;
    sums[static_cast<std::size_t>(vector) * groupCount + g] = sum;
}

void QuantizedActivations::quantize(const float* x, int vectorCount, int columnCount, int stride)
{
    prepare(vectorCount, columnCount);
    const int groupCount = cols / QuantizedMatrix::groupSize;
    for (int t = 0; t < count; ++t)
        for (int g = 0; g < groupCount; ++g)
            quantizeGroup(t, g, x + static_cast<std::size_t>(t) * stride + g * QuantizedMatrix::groupSize);
}

}  // namespace tarnovel
