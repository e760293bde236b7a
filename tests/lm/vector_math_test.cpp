#include "lm/vector_math.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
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

// The first largest value wins, whether the equals fall in one lane of eight, in different
// lanes or past the last whole eight; NaNs never win.
TEST(VectorMathTest, ArgmaxFindsTheFirstLargestValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> values;
        int expected;
    };
    const std::vector<Case> cases = {
        {"one value", {-3.0f}, 0},
        {"equals in different lanes", {1, 9, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0}, 1},
        {"equals in one lane", {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0}, 3},
        {"largest past the last eight", {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 8.5f, 8.5f, 1}, 16},
        {"an equal past the last eight", {1, 2, 3, 4, 5, 6, 7, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 7},
        {"all negative", {-5, -4, -7, -4, -9, -8, -6, -5, -4.5f}, 1},
        {"nothing above minus infinity", {-inf, -inf, -inf, -inf, -inf, -inf, -inf, -inf, -inf, nan}, 0},
        {"NaNs pass", {nan, 1, nan, 2, nan, nan, nan, nan, nan, 2, nan}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VectorMath::argmax(c.values.data(), static_cast<int>(c.values.size())), c.expected) << c.name;

    // A vocabulary of logits: the same answer as the standard first maximum.
    std::mt19937 random(9);
    std::normal_distribution<float> normal(0.0f, 4.0f);
    for (const int n : {151936, 1001}) {
        std::vector<float> logits(static_cast<std::size_t>(n));
        for (float& v : logits)
            v = std::round(normal(random) * 8.0f) / 8.0f;  // coarse, so the largest repeats
        EXPECT_EQ(VectorMath::argmax(logits.data(), n), std::max_element(logits.begin(), logits.end()) - logits.begin())
            << n;
    }
}

}  // namespace
}  // namespace tarnovel
