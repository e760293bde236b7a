#include "lm/half_float.hpp"
#include "lm/quant_kernels.hpp"
#include "lm/rotary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace tarnovel {
namespace {

std::uint16_t bf16(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return static_cast<std::uint16_t>(bits >> 16);  // the test values are exact in bf16
}

// Storage for a matrix in the file layout, placed one byte off alignment.
struct PackedMatrix {
    std::vector<std::byte> codes, scales, biases;
    QuantizedMatrix matrix;

    PackedMatrix(int rows, int cols, const std::vector<int>& code, const std::vector<float>& scale,
                 const std::vector<float>& bias, TensorDType scaleType = TensorDType::bf16)
    {
        const int groups = cols / 64;
        codes.assign(static_cast<std::size_t>(rows) * cols / 2 + 1, std::byte{0});
        scales.assign(static_cast<std::size_t>(rows) * groups * 2 + 1, std::byte{0});
        biases.assign(scales.size(), std::byte{0});
        for (int r = 0; r < rows; ++r)
            for (int k = 0; k < cols; ++k) {
                // Element k of a row sits in 32-bit word k/8 at bits 4*(k%8) (little-endian).
                const std::size_t word = static_cast<std::size_t>(r) * cols / 8 + k / 8;
                const int shift = 4 * (k % 8);
                const std::size_t byte = 1 + word * 4 + shift / 8;
                codes[byte] |= static_cast<std::byte>(code[static_cast<std::size_t>(r) * cols + k] << (shift % 8));
            }
        for (std::size_t i = 0; i < scale.size(); ++i) {
            const std::uint16_t s = scaleType == TensorDType::bf16 ? bf16(scale[i]) : f16(scale[i]);
            const std::uint16_t b = scaleType == TensorDType::bf16 ? bf16(bias[i]) : f16(bias[i]);
            std::memcpy(scales.data() + 1 + 2 * i, &s, 2);
            std::memcpy(biases.data() + 1 + 2 * i, &b, 2);
        }
        matrix = {rows, cols, codes.data() + 1, scales.data() + 1, biases.data() + 1, scaleType};
    }

    static std::uint16_t f16(float value)
    {
        // Only values exact in f16 with a normal exponent are used here.
        std::uint32_t bits;
        std::memcpy(&bits, &value, 4);
        const std::uint32_t sign = (bits >> 16) & 0x8000u;
        if ((bits & 0x7FFFFFFFu) == 0)
            return static_cast<std::uint16_t>(sign);
        const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
        return static_cast<std::uint16_t>(sign | (exponent << 10) | ((bits >> 13) & 0x3FF));
    }
};

TEST(QuantKernelsTest, KnownRowGivesTheHandWorkedProduct)
{
    // Codes 0..15 repeated; element k is 0.5 * code - 2 (a negative bias).
    std::vector<int> code(64);
    for (int k = 0; k < 64; ++k)
        code[static_cast<std::size_t>(k)] = k % 16;
    const PackedMatrix packed(1, 64, code, {0.5f}, {-2.0f});
    // Four inputs, the largest 127 so they quantize exactly:
    // w0 = -2, w1 = -1.5, w17 = -1.5, w62 = 5, so the product is
    // 10 * -2 + 127 * -1.5 + -3 * -1.5 + 2 * 5 = -20 - 190.5 + 4.5 + 10 = -196.
    // Swapped nibbles would pair x1 with w0 and x62 with w63; a bias of +2 gives +596.
    std::vector<float> x(64, 0.0f);
    x[0] = 10.0f;
    x[1] = 127.0f;
    x[17] = -3.0f;
    x[62] = 2.0f;
    QuantizedActivations q;
    q.quantize(x.data(), 1, 64, 64);
    EXPECT_FLOAT_EQ(q.scales[0], 1.0f);
    EXPECT_FLOAT_EQ(q.sums[0], 136.0f);
    for (const QuantKernels::Isa isa : {QuantKernels::Isa::scalar, QuantKernels::Isa::avx2, QuantKernels::Isa::avx2Vnni,
                                        QuantKernels::Isa::avx512Vnni}) {
        if (!QuantKernels::supported(isa))
            continue;
        float out = 0.0f;
        QuantKernels::multiply(isa, packed.matrix, q, 0, 1, &out, 1);
        EXPECT_FLOAT_EQ(out, -196.0f) << QuantKernels::name(isa);
    }
    std::vector<float> row(64);
    QuantKernels::dequantizeRow(packed.matrix, 0, row.data());
    EXPECT_FLOAT_EQ(row[0], -2.0f);
    EXPECT_FLOAT_EQ(row[1], -1.5f);
    EXPECT_FLOAT_EQ(row[62], 5.0f);
}

// A group's largest magnitude maps to 127 and every element is rounded to the nearest step,
// ties to even; the 32 even elements come first, then the odd ones, and the sum is taken in
// eight partial sums in a fixed order. Every kernel relies on this exact layout.
TEST(QuantKernelsTest, ActivationsQuantizeByTheirLargestMagnitudeInTheKernelsLayout)
{
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    std::vector<std::vector<float>> groups;
    groups.push_back(std::vector<float>(64, 0.0f));  // nothing: scale 0, every value 0
    std::vector<float> ties(64, 0.0f);               // step 1: halves round to even
    ties[5] = -127.0f;
    const float halves[] = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, -2.5f, 126.5f, -126.5f};
    for (int i = 0; i < 8; ++i)
        ties[static_cast<std::size_t>(10 + 7 * i)] = halves[i];
    groups.push_back(ties);
    for (int g = 0; g < 6; ++g) {
        std::vector<float> values(64);
        for (float& v : values)
            v = normal(random) * static_cast<float>(1 + g * g);
        groups.push_back(values);
    }
    std::vector<float> x;
    for (const auto& group : groups)
        x.insert(x.end(), group.begin(), group.end());
    QuantizedActivations q;
    q.quantize(x.data(), 1, static_cast<int>(x.size()), static_cast<int>(x.size()));
    for (std::size_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE(testing::Message() << "group " << g);
        const std::vector<float>& values = groups[g];
        float top = 0.0f;
        float part[8] = {};
        for (int i = 0; i < 64; ++i) {
            top = std::max(top, std::fabs(values[static_cast<std::size_t>(i)]));
            part[i % 8] += values[static_cast<std::size_t>(i)];
        }
        EXPECT_EQ(q.scales[g], top / 127.0f);
        EXPECT_EQ(q.sums[g], ((part[0] + part[4]) + (part[1] + part[5])) + ((part[2] + part[6]) + (part[3] + part[7])));
        const float inverse = top > 0.0f ? 127.0f / top : 0.0f;
        for (int i = 0; i < 64; ++i) {
            const int expected = static_cast<int>(std::clamp(std::nearbyint(values[static_cast<std::size_t>(i)] * inverse), -127.0f, 127.0f));
            const int slot = (i % 2 == 0) ? i / 2 : 32 + i / 2;
            EXPECT_EQ(q.values[g * 64 + static_cast<std::size_t>(slot)], expected) << "element " << i;
        }
    }
    // The ties by hand: 0.5 -> 0, 1.5 -> 2, 2.5 -> 2, and the same below zero; 126.5 -> 126.
    const std::int8_t* tied = q.values.data() + 64;
    const int expectedTies[] = {0, 2, 2, 0, -2, -2, 126, -126};
    for (int i = 0; i < 8; ++i) {
        const int element = 10 + 7 * i;
        EXPECT_EQ(tied[element % 2 == 0 ? element / 2 : 32 + element / 2], expectedTies[i]) << halves[i];
    }
}

// Every kernel takes each group's integer dot product exactly and then the same float steps,
// so all of them, for any tile shape and any first row, give the scalar kernel's numbers.
TEST(QuantKernelsTest, VectorKernelsGiveTheScalarNumbersForEveryTileShape)
{
    std::vector<QuantKernels::Isa> vectorIsas;
    for (const QuantKernels::Isa isa : {QuantKernels::Isa::avx2, QuantKernels::Isa::avx2Vnni, QuantKernels::Isa::avx512Vnni})
        if (QuantKernels::supported(isa))
            vectorIsas.push_back(isa);
    if (vectorIsas.empty())
        GTEST_SKIP() << "this processor has no AVX2";
    std::mt19937 random(7);
    std::uniform_int_distribution<int> codes(0, 15);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    // Blocks of sixteen and eight rows and a short one; group counts that are not a multiple of
    // 8, for rows that a single vector reads one after another and for longer ones.
    for (const auto& [scaleType, groups] : {std::pair{TensorDType::bf16, 11}, std::pair{TensorDType::f16, 11},
                                             std::pair{TensorDType::bf16, 35}, std::pair{TensorDType::f16, 35}}) {
        SCOPED_TRACE(testing::Message() << groups << " groups");
        const int rows = 29, cols = 64 * groups;
        std::vector<int> code(static_cast<std::size_t>(rows) * cols);
        for (int& c : code)
            c = codes(random);
        std::vector<float> scale, bias;
        for (int i = 0; i < rows * groups; ++i) {
            scale.push_back(std::ldexp(1.0f + static_cast<float>(i % 4) / 4.0f, -6 - i % 3));
            bias.push_back(-std::ldexp(1.0f + static_cast<float>(i % 8) / 8.0f, -3 - i % 2));
        }
        const PackedMatrix packed(rows, cols, code, scale, bias, scaleType);
        for (const int vectors : {1, 2, 3, 4, 5, 9, 17}) {
            SCOPED_TRACE(testing::Message() << vectors << " vectors");
            std::vector<float> x(static_cast<std::size_t>(vectors) * cols);
            for (float& v : x)
                v = normal(random);
            QuantizedActivations q;
            q.quantize(x.data(), vectors, cols, cols);
            std::vector<float> scalar(static_cast<std::size_t>(vectors) * rows);
            QuantKernels::multiply(QuantKernels::Isa::scalar, packed.matrix, q, 0, rows, scalar.data(), rows);
            std::vector<float> exact(scalar.size());
            QuantKernels::multiplyExact(packed.matrix, x.data(), vectors, cols, 0, rows, exact.data(), rows);
            for (std::size_t i = 0; i < scalar.size(); ++i)
                EXPECT_NEAR(scalar[i], exact[i], 0.25f) << i;
            for (const QuantKernels::Isa isa : vectorIsas) {
                SCOPED_TRACE(QuantKernels::name(isa));
                std::vector<float> vector(scalar.size());
                QuantKernels::multiply(isa, packed.matrix, q, 0, rows, vector.data(), rows);
                EXPECT_EQ(vector, scalar);
                // From another first row the blocks fall elsewhere; the numbers stay.
                std::vector<float> shifted(scalar.size());
                QuantKernels::multiply(isa, packed.matrix, q, 3, rows, shifted.data(), rows);
                for (int t = 0; t < vectors; ++t)
                    for (int r = 3; r < rows; ++r)
                        EXPECT_EQ(shifted[static_cast<std::size_t>(t) * rows + r], scalar[static_cast<std::size_t>(t) * rows + r]);
                // A vector alone, from another first row, gives the same numbers.
                for (int t = 0; t < vectors; ++t) {
                    QuantizedActivations single;
                    single.quantize(x.data() + static_cast<std::size_t>(t) * cols, 1, cols, cols);
                    std::vector<float> alone(static_cast<std::size_t>(rows));
                    QuantKernels::multiply(isa, packed.matrix, single, 3, rows, alone.data(), rows);
                    for (int r = 3; r < rows; ++r)
                        EXPECT_EQ(alone[static_cast<std::size_t>(r)], scalar[static_cast<std::size_t>(t) * rows + r]);
                }
            }
        }
    }
}

TEST(HalfFloatTest, ConvertsNormalSubnormalAndSpecialValues)
{
    struct Case {
        std::uint16_t bits;
        float value;
    };
    for (const Case& c : std::vector<Case>{{0x3C00, 1.0f}, {0xC000, -2.0f}, {0x3555, 0.333251953125f},
                                           {0x0001, 0x1p-24f}, {0x8000, -0.0f}, {0x7BFF, 65504.0f}}) {
        EXPECT_EQ(HalfFloat::fromF16(c.bits), c.value) << std::hex << c.bits;
    }
    EXPECT_TRUE(std::isinf(HalfFloat::fromF16(0x7C00)));
    EXPECT_TRUE(std::isnan(HalfFloat::fromF16(0x7E00)));
    EXPECT_EQ(HalfFloat::fromBF16(0x3F80), 1.0f);
    EXPECT_EQ(HalfFloat::fromBF16(0xC0A0), -5.0f);
}

TEST(RotaryTest, TurnsEachElementWithItsPartnerInTheOtherHalf)
{
    // Head of 4 with theta 100: the pairs (0, 2) turn by the position, (1, 3) by position / 10.
    const std::vector<double> frequencies = Rotary::inverseFrequencies(4, 100.0);
    ASSERT_EQ(frequencies.size(), 2u);
    EXPECT_DOUBLE_EQ(frequencies[1], 0.1);
    float head[] = {1.0f, 2.0f, 3.0f, 4.0f};
    Rotary::apply(head, 4, 2, frequencies);
    // cos 2 = -0.4161468, sin 2 = 0.9092974; cos 0.2 = 0.9800666, sin 0.2 = 0.1986693
    EXPECT_NEAR(head[0], 1 * -0.4161468 - 3 * 0.9092974, 1e-6);   // -3.1440390
    EXPECT_NEAR(head[2], 3 * -0.4161468 + 1 * 0.9092974, 1e-6);   // -0.3391430
    EXPECT_NEAR(head[1], 2 * 0.9800666 - 4 * 0.1986693, 1e-6);    //  1.1654560
    EXPECT_NEAR(head[3], 4 * 0.9800666 + 2 * 0.1986693, 1e-6);    //  4.3176050
    float still[] = {1.0f, 2.0f, 3.0f, 4.0f};
    Rotary::apply(still, 4, 0, frequencies);
    EXPECT_EQ(std::vector<float>(still, still + 4), (std::vector<float>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace tarnovel
