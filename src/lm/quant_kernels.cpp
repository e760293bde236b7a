#include "lm/quant_kernels.hpp"

#include "lm/half_float.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarnovel::QuantKernels {

namespace {

constexpr int groupSize = QuantizedMatrix::groupSize;
constexpr int maxGroups = 1024;  // columns up to 65536
constexpr int prefetchDistance = 2048;

void multiplyScalar(const QuantizedMatrix& m, const QuantizedActivations& x, int rowBegin, int rowEnd, float* out,
                    int outStride)
{
    const int groups = m.groups();
    for (int r = rowBegin; r < rowEnd; ++r) {
        const auto* codes = reinterpret_cast<const std::uint8_t*>(m.codes) + static_cast<std::size_t>(r) * (m.cols / 2);
        for (int t = 0; t < x.count; ++t) {
            const std::int8_t* q = x.values.data() + static_cast<std::size_t>(t) * x.cols;
            float total = 0.0f;
            for (int g = 0; g < groups; ++g) {
                int integerSum = 0;
                for (int j = 0; j < 32; ++j) {
                    const std::uint8_t byte = codes[g * 32 + j];
                    integerSum += (byte & 0x0F) * q[g * groupSize + j] + (byte >> 4) * q[g * groupSize + 32 + j];
                }
                const std::size_t slot = static_cast<std::size_t>(t) * groups + g;
                total += static_cast<float>(integerSum) * (m.scale(r, g) * x.scales[slot]) + m.bias(r, g) * x.sums[slot];
            }
            out[static_cast<std::size_t>(t) * outStride + r] = total;
        }
    }
}

// --- AVX2 + FMA ---------------------------------------------------------------------------

__attribute__((target("avx2,fma,f16c"))) inline void loadScaleRow(const std::byte* base, int groups, TensorDType type,
                                                                   float* out)
{
    int g = 0;
    for (; g + 8 <= groups; g += 8) {
        const __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + 2 * g));
        __m256 values;
        if (type == TensorDType::f16)
            values = _mm256_cvtph_ps(bits);
        else
            values = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(bits), 16));
        _mm256_storeu_ps(out + g, values);
    }
    for (; g < groups; ++g) {
        const std::uint16_t bits = HalfFloat::loadU16(base + 2 * g);
        out[g] = type == TensorDType::f16 ? HalfFloat::fromF16(bits) : HalfFloat::fromBF16(bits);
    }
}

__attribute__((target("avx2,fma"))) inline float horizontalSum(__m256 v)
{
    const __m128 sum4 = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 sum2 = _mm_add_ps(sum4, _mm_movehl_ps(sum4, sum4));
    const __m128 sum1 = _mm_add_ss(sum2, _mm_movehdup_ps(sum2));
    return _mm_cvtss_f32(sum1);
}

__attribute__((target("avx2,fma"))) inline float dotGroups(const float* a, const float* b, int groups)
{
    __m256 acc = _mm256_setzero_ps();
    int g = 0;
    for (; g + 8 <= groups; g += 8)
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + g), _mm256_loadu_ps(b + g), acc);
    float total = horizontalSum(acc);
    for (; g < groups; ++g)
        total += a[g] * b[g];
    return total;
}

// A tile of R rows by T vectors: each 32-byte group of codes is split into its nibbles once
// and used for all T vectors; per row and vector the group's integer dot product is scaled
// by scale * activation scale and summed in 8 float lanes.
template <int R, int T>
__attribute__((target("avx2,fma,f16c"))) void tile(const QuantizedMatrix& m, const QuantizedActivations& x, int row,
                                                  int vector, float* out, int outStride)
{
    const int groups = m.groups();
    alignas(32) float scales[R][maxGroups];
    alignas(32) float biases[R][maxGroups];
    alignas(32) float products[R][T][maxGroups];
    const std::uint8_t* codeRows[R];
    for (int r = 0; r < R; ++r) {
        loadScaleRow(m.scales + 2 * static_cast<std::size_t>(row + r) * groups, groups, m.scaleType, scales[r]);
        loadScaleRow(m.biases + 2 * static_cast<std::size_t>(row + r) * groups, groups, m.scaleType, biases[r]);
        codeRows[r] = reinterpret_cast<const std::uint8_t*>(m.codes) + static_cast<std::size_t>(row + r) * (m.cols / 2);
        for (int t = 0; t < T; ++t) {
            const float* activationScales = x.scales.data() + static_cast<std::size_t>(vector + t) * groups;
            for (int g = 0; g < groups; ++g)
                products[r][t][g] = scales[r][g] * activationScales[g];
        }
    }
    const std::int8_t* q[T];
    for (int t = 0; t < T; ++t)
        q[t] = x.values.data() + static_cast<std::size_t>(vector + t) * x.cols;

    const __m256i lowMask = _mm256_set1_epi8(0x0F);
    const __m256i ones = _mm256_set1_epi16(1);
    __m256 acc[R][T];
    for (int r = 0; r < R; ++r)
        for (int t = 0; t < T; ++t)
            acc[r][t] = _mm256_setzero_ps();

    for (int g = 0; g < groups; ++g) {
        // Rows are stored one after another, so the codes are one stream; the hardware
        // prefetcher stops at page boundaries, so fetch ahead by hand.
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
            _mm_prefetch(reinterpret_cast<const char*>(codeRows[r] + g * 32) + prefetchDistance, _MM_HINT_T0);
        __m256i low[R];
        __m256i high[R];
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codeRows[r] + g * 32));
            low[r] = _mm256_and_si256(packed, lowMask);
            high[r] = _mm256_and_si256(_mm256_srli_epi16(packed, 4), lowMask);
        }
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t) {
            const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q[t] + g * groupSize));
            const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q[t] + g * groupSize + 32));
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r) {
                const __m256i pairs =
                    _mm256_add_epi16(_mm256_maddubs_epi16(low[r], even), _mm256_maddubs_epi16(high[r], odd));
                const __m256 sums = _mm256_cvtepi32_ps(_mm256_madd_epi16(pairs, ones));
                acc[r][t] = _mm256_fmadd_ps(sums, _mm256_broadcast_ss(&products[r][t][g]), acc[r][t]);
            }
        }
    }
    for (int r = 0; r < R; ++r)
        for (int t = 0; t < T; ++t) {
            const float* activationSums = x.sums.data() + static_cast<std::size_t>(vector + t) * groups;
            out[static_cast<std::size_t>(vector + t) * outStride + row + r] =
                horizontalSum(acc[r][t]) + dotGroups(biases[r], activationSums, groups);
        }
}

// The same tile with 8-bit dot-product instructions: the 8 integer lanes hold exactly the
// sums of the plain AVX2 tile (no saturation either way), so results agree bit for bit; the
// 32 vector registers also fit taller and wider tiles.
template <int R, int T>
__attribute__((target("avx2,fma,f16c,avx512vl,avx512vnni"))) void tileVnni(const QuantizedMatrix& m, const QuantizedActivations& x, int row,
                                                  int vector, float* out, int outStride)
{
    const int groups = m.groups();
    alignas(32) float scales[R][maxGroups];
    alignas(32) float biases[R][maxGroups];
    const std::uint8_t* codeRows[R];
    for (int r = 0; r < R; ++r) {
        loadScaleRow(m.scales + 2 * static_cast<std::size_t>(row + r) * groups, groups, m.scaleType, scales[r]);
        loadScaleRow(m.biases + 2 * static_cast<std::size_t>(row + r) * groups, groups, m.scaleType, biases[r]);
        codeRows[r] = reinterpret_cast<const std::uint8_t*>(m.codes) + static_cast<std::size_t>(row + r) * (m.cols / 2);
    }
    const std::int8_t* q[T];
    const float* activationScales[T];
    for (int t = 0; t < T; ++t) {
        q[t] = x.values.data() + static_cast<std::size_t>(vector + t) * x.cols;
        activationScales[t] = x.scales.data() + static_cast<std::size_t>(vector + t) * groups;
    }

    const __m256i lowMask = _mm256_set1_epi8(0x0F);
    __m256 acc[R][T];
    for (int r = 0; r < R; ++r)
        for (int t = 0; t < T; ++t)
            acc[r][t] = _mm256_setzero_ps();

    for (int g = 0; g < groups; ++g) {
        // Rows are stored one after another, so the codes are one stream; the hardware
        // prefetcher stops at page boundaries, so fetch ahead by hand.
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
            _mm_prefetch(reinterpret_cast<const char*>(codeRows[r] + g * 32) + prefetchDistance, _MM_HINT_T0);
        __m256i low[R];
        __m256i high[R];
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codeRows[r] + g * 32));
            low[r] = _mm256_and_si256(packed, lowMask);
            high[r] = _mm256_and_si256(_mm256_srli_epi16(packed, 4), lowMask);
        }
        __m256 weightScale[R];
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
            weightScale[r] = _mm256_broadcast_ss(&scales[r][g]);
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t) {
            // The product of the two scales, rounded once as in the plain tile.
            const __m256 activationScale = _mm256_broadcast_ss(activationScales[t] + g);
            const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q[t] + g * groupSize));
            const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q[t] + g * groupSize + 32));
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r) {
                const __m256i dot = _mm256_dpbusd_epi32(_mm256_dpbusd_epi32(_mm256_setzero_si256(), low[r], even),
                                                        high[r], odd);
                const __m256 sums = _mm256_cvtepi32_ps(dot);
                acc[r][t] = _mm256_fmadd_ps(sums, _mm256_mul_ps(weightScale[r], activationScale), acc[r][t]);
            }
        }
    }
    for (int r = 0; r < R; ++r)
        for (int t = 0; t < T; ++t) {
            const float* activationSums = x.sums.data() + static_cast<std::size_t>(vector + t) * groups;
            out[static_cast<std::size_t>(vector + t) * outStride + row + r] =
                horizontalSum(acc[r][t]) + dotGroups(biases[r], activationSums, groups);
        }
}

template <int R>
void rowTile(const QuantizedMatrix& m, const QuantizedActivations& x, int row, int vector, int vectors, float* out,
             int outStride)
{
    switch (vectors) {
    case 4: tile<R, 4>(m, x, row, vector, out, outStride); break;
    case 3: tile<R, 3>(m, x, row, vector, out, outStride); break;
    case 2: tile<R, 2>(m, x, row, vector, out, outStride); break;
    default: tile<R, 1>(m, x, row, vector, out, outStride); break;
    }
}

template <int R>
void rowTileVnni(const QuantizedMatrix& m, const QuantizedActivations& x, int row, int vector, int vectors, float* out,
                 int outStride)
{
    switch (vectors) {
    case 6: tileVnni<R, 6>(m, x, row, vector, out, outStride); break;
    case 5: tileVnni<R, 5>(m, x, row, vector, out, outStride); break;
    case 4: tileVnni<R, 4>(m, x, row, vector, out, outStride); break;
    case 3: tileVnni<R, 3>(m, x, row, vector, out, outStride); break;
    case 2: tileVnni<R, 2>(m, x, row, vector, out, outStride); break;
    default: tileVnni<R, 1>(m, x, row, vector, out, outStride); break;
    }
}

bool hasVnni()
{
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
    }();
    return supported;
}

void multiplyVnni(const QuantizedMatrix& m, const QuantizedActivations& x, int rowBegin, int rowEnd, float* out,
                  int outStride)
{
    constexpr int tileVectors = 6;
    for (int vector = 0; vector < x.count; vector += tileVectors) {
        const int vectors = std::min(tileVectors, x.count - vector);
        int row = rowBegin;
        for (; row + 3 <= rowEnd; row += 3)
            rowTileVnni<3>(m, x, row, vector, vectors, out, outStride);
        for (; row < rowEnd; ++row)
            rowTileVnni<1>(m, x, row, vector, vectors, out, outStride);
    }
}

void multiplyAvx2(const QuantizedMatrix& m, const QuantizedActivations& x, int rowBegin, int rowEnd, float* out,
                  int outStride)
{
    if (hasVnni()) {
        multiplyVnni(m, x, rowBegin, rowEnd, out, outStride);
        return;
    }
    for (int vector = 0; vector < x.count; vector += 4) {
        const int vectors = std::min(4, x.count - vector);
        int row = rowBegin;
        for (; row + 2 <= rowEnd; row += 2)
            rowTile<2>(m, x, row, vector, vectors, out, outStride);
        if (row < rowEnd)
            rowTile<1>(m, x, row, vector, vectors, out, outStride);
    }
}

}  // namespace

Isa best()
{
    static const Isa detected = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c"))
            return Isa::avx2;
        return Isa::scalar;
    }();
    return detected;
}

const char* name(Isa isa)
{
    return isa == Isa::avx2 ? "avx2" : "scalar";
}

void multiply(Isa isa, const QuantizedMatrix& matrix, const QuantizedActivations& x, int rowBegin, int rowEnd,
              float* out, int outStride)
{
    if (isa == Isa::avx2 && matrix.groups() <= maxGroups)
        multiplyAvx2(matrix, x, rowBegin, rowEnd, out, outStride);
    else
        multiplyScalar(matrix, x, rowBegin, rowEnd, out, outStride);
}

void multiplyExact(const QuantizedMatrix& matrix, const float* x, int count, int stride, int rowBegin, int rowEnd,
                   float* out, int outStride)
{
    std::vector<float> row(static_cast<std::size_t>(matrix.cols));
    for (int r = rowBegin; r < rowEnd; ++r) {
        dequantizeRow(matrix, r, row.data());
        for (int t = 0; t < count; ++t) {
            const float* vector = x + static_cast<std::size_t>(t) * stride;
            double total = 0.0;
            for (int k = 0; k < matrix.cols; ++k)
                total += static_cast<double>(row[static_cast<std::size_t>(k)]) * vector[k];
            out[static_cast<std::size_t>(t) * outStride + r] = static_cast<float>(total);
        }
    }
}

void dequantizeRow(const QuantizedMatrix& matrix, int row, float* out)
{
    for (int g = 0; g < matrix.groups(); ++g) {
        const float scale = matrix.scale(row, g);
        const float bias = matrix.bias(row, g);
        for (int i = 0; i < groupSize; ++i)
            out[g * groupSize + i] = scale * static_cast<float>(matrix.code(row, g * groupSize + i)) + bias;
    }
}

}  // namespace tarnovel::QuantKernels
