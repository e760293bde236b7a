#include "lm/quantized_matrix.hpp"

#include "lm/half_float.hpp"
#include "lm/quant_kernels.hpp"
#include "lm/vector_math.hpp"

#include <immintrin.h>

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

// x * inverse rounded to the nearest integer (ties to even) and clamped to +-127, as words.
__attribute__((target("avx2,fma"))) inline __m256i quantizedWords(__m256 inverse, __m256 x)
{
    const __m256 rounded = _mm256_round_ps(_mm256_mul_ps(x, inverse), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(rounded, _mm256_set1_ps(-127.0f)), _mm256_set1_ps(127.0f)));
}

// Four vectors of eight words into 32 bytes in order (the packs work within 128-bit lanes).
__attribute__((target("avx2,fma"))) inline __m256i packedBytes(const __m256i words[4])
{
    const __m256i bytes =
        _mm256_packs_epi16(_mm256_packs_epi32(words[0], words[1]), _mm256_packs_epi32(words[2], words[3]));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The same with AVX2, step for step: the same maxima, partial sums, products and rounding.
// A decode step quantizes three vectors between its products on one thread, and the
// compiler vectorizes the loops above poorly, as they store the even and the odd elements
// apart: they take three times as long.
__attribute__((target("avx2,fma"))) void quantizeValuesAvx2(const float* group, std::int8_t* values, float& scale,
                                                             float& sum)
{
    constexpr int size = QuantizedMatrix::groupSize;
    const __m256 signless = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 in[size / 8];
    __m256 largest = _mm256_setzero_ps();
    __m256 part = _mm256_setzero_ps();
    for (int k = 0; k < size / 8; ++k) {
        in[k] = _mm256_loadu_ps(group + 8 * k);
        largest = _mm256_max_ps(_mm256_and_ps(in[k], signless), largest);  // as std::max(largest, |x|)
        part = _mm256_add_ps(part, in[k]);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, largest);
    float top = 0.0f;
    for (const float value : lanes)
        top = std::max(top, value);
    _mm256_store_ps(lanes, part);
    scale = top / 127.0f;
    sum = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    const __m256 inverse = _mm256_set1_ps(top > 0.0f ? 127.0f / top : 0.0f);
    // Elements 16m .. 16m + 15 split into the even and the odd ones, in order.
    __m256i even[4], odd[4];
    for (int m = 0; m < 4; ++m) {
        const __m256 a = in[2 * m];
        const __m256 b = in[2 * m + 1];
        even[m] = quantizedWords(inverse, _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8)));
        odd[m] = quantizedWords(inverse, _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), packedBytes(even));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + size / 2), packedBytes(odd));
}

}  // namespace

void QuantizedActivations::quantizeGroup(int vector, int g, const float* group)
{
    const auto slot = static_cast<std::size_t>(vector) * (cols / QuantizedMatrix::groupSize) + g;
    std::int8_t* out = values.data() + static_cast<std::size_t>(vector) * cols + g * QuantizedMatrix::groupSize;
    if (QuantKernels::supported(QuantKernels::Isa::avx2))
        quantizeValuesAvx2(group, out, scales[slot], sums[slot]);
    else
        quantizeValues(group, out, scales[slot], sums[slot]);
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
