#include "lm/quantized_matrix.hpp"

#include "lm/half_float.hpp"
#include "lm/vector_math.hpp"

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

namespace {

// One group: the largest magnitude maps to 127; `values` receive the even elements, then
// the odd ones. The sum is taken in 8 partial sums, in a fixed order.
TARNOVEL_VECTOR_CLONES void quantizeValues(const float* __restrict group, std::int8_t* __restrict values, float& scale,
                                           float& sum)
{
    constexpr int size = QuantizedMatrix::groupSize;
    float largest[8] = {};
    float part[8] = {};
    for (int i = 0; i < size; i += 8)
        for (int u = 0; u < 8; ++u) {
            largest[u] = std::max(largest[u], std::fabs(group[i + u]));
            part[u] += group[i + u];
        }
    float top = 0.0f;
    for (const float value : largest)
        top = std::max(top, value);
    scale = top / 127.0f;
    sum = ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
    const float inverse = top > 0.0f ? 127.0f / top : 0.0f;
    for (int j = 0; j < size / 2; ++j) {
        const float even = std::nearbyint(group[2 * j] * inverse);
        const float odd = std::nearbyint(group[2 * j + 1] * inverse);
        values[j] = static_cast<std::int8_t>(std::clamp(even, -127.0f, 127.0f));
        values[size / 2 + j] = static_cast<std::int8_t>(std::clamp(odd, -127.0f, 127.0f));
    }
}

}  // namespace

void QuantizedActivations::quantizeGroup(int vector, int g, const float* group)
{
    const auto slot = static_cast<std::size_t>(vector) * (cols / QuantizedMatrix::groupSize) + g;
    quantizeValues(group, values.data() + static_cast<std::size_t>(vector) * cols + g * QuantizedMatrix::groupSize,
                   scales[slot], sums[slot]);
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
