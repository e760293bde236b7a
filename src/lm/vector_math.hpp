#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

// Float helpers for the forward pass, each with one fixed order of operations, so every
// caller (any thread count, a prompt whole or token by token) gets the same numbers. They
// are inline so that functions built with TARNOVEL_VECTOR_CLONES vectorize them for the
// processor they run on.
#define TARNOVEL_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))

namespace tarnovel::VectorMath {

// e^x with a relative error of a few units in the last place; arguments below -87 give
// about 1e-38 and above 88 give about 1.6e38 instead of zero or infinity.
inline float exp(float x)
{
    x = x < -87.0f ? -87.0f : x;
    x = x > 88.0f ? 88.0f : x;
    // x = n ln 2 + r with |r| <= ln 2 / 2; the rounding constant works for |n| < 2^22.
    const float shifted = x * 1.44269504088896341f + 12582912.0f;
    const float n = shifted - 12582912.0f;
    float r = x - n * 0.693359375f;
    r = r - n * -2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    const float value = p * (r * r) + r + 1.0f;
    const auto exponent = static_cast<std::uint32_t>(static_cast<std::int32_t>(n) + 127) << 23;
    return value * std::bit_cast<float>(exponent);
}

// a · b over n elements, in 32 partial sums: four independent chains of vector additions.
inline float dot(const float* __restrict a, const float* __restrict b, int n)
{
    float part[32] = {};
    int i = 0;
    for (; i + 32 <= n; i += 32)
        for (int u = 0; u < 32; ++u)
            part[u] += a[i + u] * b[i + u];
    for (; i < n; ++i)
        part[i % 32] += a[i] * b[i];
    for (int width = 16; width >= 1; width /= 2)
        for (int u = 0; u < width; ++u)
            part[u] += part[u + width];
    return part[0];
}

// out += weight * x over n elements.
inline void addScaled(float* __restrict out, const float* __restrict x, float weight, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] += weight * x[i];
}

// gate[i] = silu(gate[i]) * up[i].
void swiglu(float* gate, const float* up, int n);

// out = x / rms(x) * weight over n elements.
void rmsNorm(const float* x, const float* weight, int n, float eps, float* out);

// The index of the first largest of n >= 1 values; a NaN is never the largest, and 0 is the
// answer when no value exceeds minus infinity. Greedy decoding takes it over the whole
// vocabulary for every token.
int argmax(const float* x, int n);

}  // namespace tarnovel::VectorMath
