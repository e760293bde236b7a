/*
 * Holds the out-of-line float helpers. SwiGLU and RMS normalisation are each built in an x86-64-v3
 * version and a default one. argmax uses an AVX2 scan when QuantKernels reports support for it,
 * and a scalar scan otherwise.
 */
#include "lm/vector_math.hpp"

#include "lm/quant_kernels.hpp"

#include <immintrin.h>

#include <cmath>

namespace tarnovel::VectorMath {

TARNOVEL_VECTOR_CLONES void swiglu(float* __restrict gate, const float* __restrict up, int n)
{
    for (int i = 0; i < n; ++i)
        gate[i] = gate[i] / (1.0f + VectorMath::exp(-gate[i])) * up[i];
}

TARNOVEL_VECTOR_CLONES void rmsNorm(const float* __restrict x, const float* __restrict weight, int n, float eps,
                                    float* __restrict out)
{
    // Squares are summed in doubles in eight fixed partial sums that are joined in a fixed tree,
    // so the result does not depend on how the loop is vectorized; the elements after the last
    // full eight go to part[0].
    double part[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int u = 0; u < 8; ++u)
            part[u] += static_cast<double>(x[i + u]) * x[i + u];
    for (; i < n; ++i)
        part[0] += static_cast<double>(x[i]) * x[i];
    const double squares = ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
    // With x = (3, 4), n = 2 and eps = 0, the mean square is 12.5 and the factor is 1 /
    // sqrt(12.5), about 0.283.
    const float factor = static_cast<float>(1.0 / std::sqrt(squares / n + eps));
    for (int k = 0; k < n; ++k)
        out[k] = x[k] * factor * weight[k];
}

namespace {

int argmaxPlain(const float* x, int n)
{
    int best = 0;
    float top = -INFINITY;
    for (int i = 0; i < n; ++i) {
        if (x[i] > top) {
            top = x[i];
            best = i;
        }
    }
    return best;
}

// Eight lanes, each keeping its first largest value and where it was; the lanes' winners
// are then compared by value and, among equals, by index.
__attribute__((target("avx2"))) int argmaxAvx2(const float* x, int n)
{
    __m256 top = _mm256_set1_ps(-INFINITY);
    __m256 best = _mm256_setzero_ps();  // indices, as the bits of floats for the blends
    __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256 greater = _mm256_cmp_ps(v, top, _CMP_GT_OQ);  // false for a NaN
        top = _mm256_blendv_ps(top, v, greater);
        best = _mm256_blendv_ps(best, _mm256_castsi256_ps(index), greater);
        index = _mm256_add_epi32(index, _mm256_set1_epi32(8));
    }
    alignas(32) float tops[8];
    alignas(32) std::int32_t bests[8];
    _mm256_store_ps(tops, top);
    _mm256_store_si256(reinterpret_cast<__m256i*>(bests), _mm256_castps_si256(best));
    float value = -INFINITY;
    int at = 0;
    for (int lane = 0; lane < 8; ++lane) {
        if (tops[lane] > value || (tops[lane] == value && value > -INFINITY && bests[lane] < at)) {
            value = tops[lane];
            at = bests[lane];
        }
    }
    // The elements after the last full eight are scanned in order with a strict >, so one of them
    // wins only when it is larger than every earlier value.
    for (; i < n; ++i) {
        if (x[i] > value) {
            value = x[i];
            at = i;
        }
    }
    return at;
}

}  // namespace

int argmax(const float* x, int n)
{
    return QuantKernels::supported(QuantKernels::Isa::avx2) ? argmaxAvx2(x, n) : argmaxPlain(x, n);
}

}  // namespace tarnovel::VectorMath
