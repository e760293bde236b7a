/*
 * Checks Attention::run against a double-precision causal softmax computed here, over several head
 * shapes, cached-prefix lengths and query counts. Each case fills queries, keys and values from a
 * seeded normal generator and builds the expected output with referenceAttention. It then runs the
 * kernel on pools of 1, 3 and 8 threads, requiring each output within a relative tolerance and
 * bit-identical across thread counts. Finally it runs only the last new position as a one-query
 * step and requires the same bits as the last row of the full run.
 */
#include "lm/attention.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tarnovel {
namespace {

// Causal softmax attention in double, one query head at a time.
std::vector<double> referenceAttention(const Attention::Shape& shape, float scale, const std::vector<float>& queries,
                                       const std::vector<float>& keys, const std::vector<float>& values, int start,
                                       int count)
{
    // Query heads per key/value head: head h reads key/value head h / group, so with 12 heads and
    // 2 key heads, heads 0 to 5 share key head 0.
    const int group = shape.heads / shape.kvHeads;
    const int kvDim = shape.kvHeads * shape.headDim;
    const int queryDim = shape.heads * shape.headDim;
    std::vector<double> out(static_cast<std::size_t>(count) * queryDim, 0.0);
    for (int t = 0; t < count; ++t)
        for (int h = 0; h < shape.heads; ++h) {
            // Causal mask: new query t sits at absolute position start + t and sees every position
            // up to and including itself, e.g. start 32 and t 5 give 38 positions.
            const int positions = start + t + 1;
            const float* q = queries.data() + static_cast<std::size_t>(t) * queryDim + h * shape.headDim;
            std::vector<double> weights(static_cast<std::size_t>(positions));
            // Subtracting the largest scaled score before exp keeps every exponent at or below
            // zero, so exp cannot overflow; the shift cancels when each weight is divided by
            // total.
            double largest = -INFINITY;
            for (int j = 0; j < positions; ++j) {
                // Keys and values hold every position from 0, cached ones included, with kvDim
                // floats per position, while queries hold only the count new positions.
                const float* k = keys.data() + static_cast<std::size_t>(j) * kvDim + (h / group) * shape.headDim;
                double score = 0.0;
                for (int d = 0; d < shape.headDim; ++d)
                    score += static_cast<double>(q[d]) * k[d];
                weights[static_cast<std::size_t>(j)] = score * scale;
                largest = std::max(largest, score * scale);
            }
            double total = 0.0;
            for (double& w : weights)
                total += (w = std::exp(w - largest));
            for (int j = 0; j < positions; ++j) {
                const float* v = values.data() + static_cast<std::size_t>(j) * kvDim + (h / group) * shape.headDim;
                for (int d = 0; d < shape.headDim; ++d)
                    out[static_cast<std::size_t>(t) * queryDim + h * shape.headDim + d] +=
                        weights[static_cast<std::size_t>(j)] / total * v[d];
            }
        }
    return out;
}

struct AttentionCase {
    const char* name;
    Attention::Shape shape;
    int positions;  // cached before the new ones, plus the new ones
    // New positions to compute: equal to positions for a whole prompt, 1 for a single step.
    int count;
};

// Positions that end inside the first chunk, on a chunk boundary and after several chunks,
// as a prompt and as a single step, with one and with several query heads per key head.
TEST(AttentionTest, MatchesSoftmaxAttentionAndAPositionGetsTheSameNumbersInAPromptOrAlone)
{
    // Start is positions - count, so "continued prompt" has 32 cached positions and 38 new ones,
    // and the two step cases have 63 and 199 cached.
    const std::vector<AttentionCase> cases = {
        {"short prompt", {4, 2, 16}, 5, 5},
        {"prompt over chunks", {12, 2, 32}, 97, 97},
        {"continued prompt", {6, 3, 8}, 70, 38},
        {"boundary step", {12, 2, 32}, 64, 1},
        {"long step", {8, 1, 16}, 200, 1},
    };
    // A fixed seed gives the same inputs on every run, so a failing case reproduces.
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const AttentionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int queryDim = c.shape.heads * c.shape.headDim;
        const int kvDim = c.shape.kvHeads * c.shape.headDim;
        const int start = c.positions - c.count;
        // The usual 1 / sqrt(headDim) score scale, e.g. 0.25 for a head of 16.
        const float scale = 1.0f / std::sqrt(static_cast<float>(c.shape.headDim));
        std::vector<float> queries(static_cast<std::size_t>(c.count) * queryDim), keys(static_cast<std::size_t>(c.positions) * kvDim),
            values(keys.size());
        for (auto* v : {&queries, &keys, &values})
            for (float& x : *v)
                x = 2.0f * normal(random);
        const std::vector<double> expected = referenceAttention(c.shape, scale, queries, keys, values, start, c.count);

        std::vector<float> reference;
        for (const int threads : {1, 3, 8}) {
            ThreadPool pool(threads);
            std::vector<float> out(queries.size());
            Attention::run(pool, c.shape, scale, queries.data(), keys.data(), values.data(), start, c.count, out.data());
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR(out[i], expected[i], 1e-5 * (1.0 + std::fabs(expected[i]))) << threads << " threads, " << i;
            // The single-thread output becomes the reference, so each later thread count must
            // match it exactly: splitting the work may not change a single bit.
            if (reference.empty())
                reference = out;
            EXPECT_EQ(out, reference) << threads << " threads";
        }
        // The last new position computed on its own, as a decode step would.
        ThreadPool pool(4);
        std::vector<float> alone(static_cast<std::size_t>(queryDim));
        // Passing only the last query with start positions - 1 treats every earlier position as
        // cached, the way one decode step sees it.
        Attention::run(pool, c.shape, scale, queries.data() + static_cast<std::size_t>(c.count - 1) * queryDim, keys.data(),
                       values.data(), c.positions - 1, 1, alone.data());
        EXPECT_EQ(alone, std::vector<float>(reference.end() - queryDim, reference.end()));
    }
}

}  // namespace
}  // namespace tarnovel
