#include "lm/vector_math.hpp"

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
    double part[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int u = 0; u < 8; ++u)
            part[u] += static_cast<double>(x[i + u]) * x[i + u];
    for (; i < n; ++i)
        part[0] += static_cast<double>(x[i]) * x[i];
    const double squares = ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7]));
    const float factor = static_cast<float>(1.0 / std::sqrt(squares / n + eps));
    for (int k = 0; k < n; ++k)
        out[k] = x[k] * factor * weight[k];
}

}  // namespace tarnovel::VectorMath
