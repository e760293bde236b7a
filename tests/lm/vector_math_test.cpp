#include "lm/vector_math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tarnovel {
namespace {

TEST(VectorMathTest, ExponentIsWithinAFewUnitsInTheLastPlace)
{
    // Whole range the forward pass uses, including reduced arguments near ±ln2/2 and the
    // ends where the argument is clamped.
    for (float x = -87.0f; x <= 88.0f; x += 0.0137f) {
        const double expected = std::exp(static_cast<double>(x));
        EXPECT_NEAR(VectorMath::exp(x), expected, 4e-7 * expected) << x;
    }
    EXPECT_EQ(VectorMath::exp(0.0f), 1.0f);
    EXPECT_GT(VectorMath::exp(-1000.0f), 0.0f);  // clamped, not zero
    EXPECT_LT(VectorMath::exp(-1000.0f), 2e-38f);
    EXPECT_TRUE(std::isfinite(VectorMath::exp(1000.0f)));
}

TEST(VectorMathTest, DotProductAndSwigluMatchDoublePrecision)
{
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const int n : {1, 7, 31, 32, 33, 128, 1000}) {
        std::vector<float> a(static_cast<std::size_t>(n)), b(a.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            a[i] = normal(random);
            b[i] = normal(random);
        }
        double expected = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i)
            expected += static_cast<double>(a[i]) * b[i];
        EXPECT_NEAR(VectorMath::dot(a.data(), b.data(), n), expected, 1e-5 * (1.0 + std::sqrt(n))) << n;

        std::vector<float> gate = a;
        VectorMath::swiglu(gate.data(), b.data(), n);
        for (std::size_t i = 0; i < a.size(); ++i) {
            const double silu = a[i] / (1.0 + std::exp(-static_cast<double>(a[i])));
            EXPECT_NEAR(gate[i], silu * b[i], 1e-6 * (1.0 + std::fabs(silu * b[i]))) << n << " " << i;
        }
    }
}

}  // namespace
}  // namespace tarnovel
