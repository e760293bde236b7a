#include "lm/attention.hpp"

#include "lm/vector_math.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace tarnovel::Attention {

namespace {

constexpr int chunkSize = 32;

// What a chunk leaves for the combination, per query head: the weighted values, then the
// largest score and the sum of the weights.
int partialSize(int headDim) { return headDim + 2; }

// Turns a chunk's n scores into weights e^(score - largest); returns the largest score and
// the sum of the weights.
inline void weigh(float* scores, int n, float& largest, float& total)
{
    largest = -INFINITY;
    for (int j = 0; j < n; ++j)
        largest = std::max(largest, scores[j]);
    for (int j = 0; j < n; ++j)
        scores[j] = VectorMath::exp(scores[j] - largest);
    total = 0.0f;
    for (int j = 0; j < n; ++j)
        total += scores[j];
}

// Scores, weights and weighted values of positions [begin, end) for the `group` query heads
// (consecutive, `headDim` apart) that share key-value head `kvHead`.
TARNOVEL_VECTOR_CLONES void chunkPartial(const Shape& shape, float scale, const float* queries, const float* keys,
                                         const float* values, int kvHead, int begin, int end, float* partial)
{
    const int group = shape.heads / shape.kvHeads;
    const int headDim = shape.headDim;
    const int kvDim = shape.kvHeads * headDim;
    const int n = end - begin;
    float scores[maxGroup][chunkSize];
    for (int j = 0; j < n; ++j) {
        const float* key = keys + static_cast<std::size_t>(begin + j) * kvDim + kvHead * headDim;
        for (int i = 0; i < group; ++i)
            scores[i][j] = VectorMath::dot(queries + i * headDim, key, headDim) * scale;
    }
    for (int i = 0; i < group; ++i) {
        float* at = partial + static_cast<std::size_t>(i) * partialSize(headDim);
        std::fill(at, at + headDim, 0.0f);
        weigh(scores[i], n, at[headDim], at[headDim + 1]);
    }
    for (int j = 0; j < n; ++j) {
        const float* value = values + static_cast<std::size_t>(begin + j) * kvDim + kvHead * headDim;
        for (int i = 0; i < group; ++i)
            VectorMath::addScaled(partial + static_cast<std::size_t>(i) * partialSize(headDim), value, scores[i][j],
                                  headDim);
    }
}

// The same for processors with AVX2 and FMA, when a key-value head serves at most eight
// query heads and heads are a multiple of 8 long: the group's queries meet each key in
// registers, and each 8 elements of the weighted values are summed over the chunk there.
template <int G>
__attribute__((target("avx2,fma"))) void chunkPartialAvx2(const Shape& shape, float scale, const float* queries,
                                                          const float* keys, const float* values, int kvHead,
                                                          int begin, int end, float* partial)
{
    const int headDim = shape.headDim;
    const int kvDim = shape.kvHeads * headDim;
    const int n = end - begin;
    const int size = partialSize(headDim);
    alignas(32) float scores[G][chunkSize];
    for (int j = 0; j < n; ++j) {
        const float* key = keys + static_cast<std::size_t>(begin + j) * kvDim + kvHead * headDim;
        __m256 acc[G];
        for (int i = 0; i < G; ++i)
            acc[i] = _mm256_setzero_ps();
        for (int d = 0; d < headDim; d += 8) {
            const __m256 k = _mm256_loadu_ps(key + d);
            for (int i = 0; i < G; ++i)
                acc[i] = _mm256_fmadd_ps(_mm256_loadu_ps(queries + i * headDim + d), k, acc[i]);
        }
        for (int i = 0; i < G; ++i) {
            const __m128 four = _mm_add_ps(_mm256_castps256_ps128(acc[i]), _mm256_extractf128_ps(acc[i], 1));
            const __m128 two = _mm_add_ps(four, _mm_movehl_ps(four, four));
            scores[i][j] = _mm_cvtss_f32(_mm_add_ss(two, _mm_movehdup_ps(two))) * scale;
        }
    }
    for (int i = 0; i < G; ++i)
        weigh(scores[i], n, partial[static_cast<std::size_t>(i) * size + headDim],
              partial[static_cast<std::size_t>(i) * size + headDim + 1]);
    for (int d = 0; d < headDim; d += 8) {
        __m256 out[G];
        for (int i = 0; i < G; ++i)
            out[i] = _mm256_setzero_ps();
        for (int j = 0; j < n; ++j) {
            const __m256 v =
                _mm256_loadu_ps(values + static_cast<std::size_t>(begin + j) * kvDim + kvHead * headDim + d);
            for (int i = 0; i < G; ++i)
                out[i] = _mm256_fmadd_ps(_mm256_broadcast_ss(&scores[i][j]), v, out[i]);
        }
        for (int i = 0; i < G; ++i)
            _mm256_storeu_ps(partial + static_cast<std::size_t>(i) * size + d, out[i]);
    }
}

// The same in 512-bit registers, for heads a multiple of 16 long: half the instructions of
// the 256-bit one, which a decode step's attention waits for on every thread.
#pragma GCC diagnostic push
// The compiler's own AVX-512 headers start some results from an undefined register, which
// its flow analysis reports as uninitialized once those functions are inlined here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <int G>
__attribute__((target("avx2,fma,avx512f"))) void chunkPartialAvx512(const Shape& shape, float scale,
                                                                   const float* queries, const float* keys,
                                                                   const float* values, int kvHead, int begin, int end,
                                                                   float* partial)
{
    const int headDim = shape.headDim;
    const int kvDim = shape.kvHeads * headDim;
    const int n = end - begin;
    const int size = partialSize(headDim);
    alignas(64) float scores[G][chunkSize];
    for (int j = 0; j < n; ++j) {
        const float* key = keys + static_cast<std::size_t>(begin + j) * kvDim + kvHead * headDim;
        __m512 acc[G];
        for (int i = 0; i < G; ++i)
            acc[i] = _mm512_setzero_ps();
        for (int d = 0; d < headDim; d += 16) {
            const __m512 k = _mm512_loadu_ps(key + d);
            for (int i = 0; i < G; ++i)
                acc[i] = _mm512_fmadd_ps(_mm512_loadu_ps(queries + i * headDim + d), k, acc[i]);
        }
        for (int i = 0; i < G; ++i)
            scores[i][j] = _mm512_reduce_add_ps(acc[i]) * scale;
    }
    for (int i = 0; i < G; ++i)
        weigh(scores[i], n, partial[static_cast<std::size_t>(i) * size + headDim],
              partial[static_cast<std::size_t>(i) * size + headDim + 1]);
    for (int d = 0; d < headDim; d += 16) {
        __m512 out[G];
        for (int i = 0; i < G; ++i)
            out[i] = _mm512_setzero_ps();
        for (int j = 0; j < n; ++j) {
            const __m512 v =
                _mm512_loadu_ps(values + static_cast<std::size_t>(begin + j) * kvDim + kvHead * headDim + d);
            for (int i = 0; i < G; ++i)
                out[i] = _mm512_fmadd_ps(_mm512_set1_ps(scores[i][j]), v, out[i]);
        }
        for (int i = 0; i < G; ++i)
            _mm512_storeu_ps(partial + static_cast<std::size_t>(i) * size + d, out[i]);
    }
}
#pragma GCC diagnostic pop

using ChunkFunction = void (*)(const Shape&, float, const float*, const float*, const float*, int, int, int, float*);

ChunkFunction chunkFunctionFor(const Shape& shape)
{
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    if (!avx2 || shape.headDim % 8 != 0)
        return chunkPartial;
    const int group = shape.heads / shape.kvHeads;
    if (group < 1 || group > 8)
        return chunkPartial;
    constexpr ChunkFunction wide[] = {chunkPartialAvx512<1>, chunkPartialAvx512<2>, chunkPartialAvx512<3>,
                                      chunkPartialAvx512<4>, chunkPartialAvx512<5>, chunkPartialAvx512<6>,
                                      chunkPartialAvx512<7>, chunkPartialAvx512<8>};
    constexpr ChunkFunction narrow[] = {chunkPartialAvx2<1>, chunkPartialAvx2<2>, chunkPartialAvx2<3>,
                                        chunkPartialAvx2<4>, chunkPartialAvx2<5>, chunkPartialAvx2<6>,
                                        chunkPartialAvx2<7>, chunkPartialAvx2<8>};
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    return (avx512 && shape.headDim % 16 == 0 ? wide : narrow)[group - 1];
}

// Combines the `chunks` partials of each of the `group` heads (chunk c of head i at
// (c * group + i) * partialSize) into the heads' outputs, in chunk order.
TARNOVEL_VECTOR_CLONES void combine(const float* partials, int chunks, int group, int headDim, float* out)
{
    const int size = partialSize(headDim);
    for (int i = 0; i < group; ++i) {
        float largest = -INFINITY;
        for (int c = 0; c < chunks; ++c)
            largest = std::max(largest, partials[static_cast<std::size_t>(c * group + i) * size + headDim]);
        float* head = out + static_cast<std::size_t>(i) * headDim;
        std::fill(head, head + headDim, 0.0f);
        float total = 0.0f;
        for (int c = 0; c < chunks; ++c) {
            const float* partial = partials + static_cast<std::size_t>(c * group + i) * size;
            const float weight = VectorMath::exp(partial[headDim] - largest);
            total += weight * partial[headDim + 1];
            VectorMath::addScaled(head, partial, weight, headDim);
        }
        for (int d = 0; d < headDim; ++d)
            head[d] /= total;
    }
}

// Asks for the keys and values of positions [begin, end) of one key-value head at once: a
// decode step finds them in memory, not in a cache, and reading them one after another
// would wait for memory at every position.
void fetchChunk(const Shape& shape, const float* keys, const float* values, int kvHead, int begin, int end)
{
    const int kvDim = shape.kvHeads * shape.headDim;
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(shape.headDim);
    for (int j = begin; j < end; ++j) {
        const std::size_t at = static_cast<std::size_t>(j) * kvDim + static_cast<std::size_t>(kvHead) * shape.headDim;
        for (std::size_t line = 0; line < bytes; line += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(keys + at) + line, _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(values + at) + line, _MM_HINT_T0);
        }
    }
}

}  // namespace

void run(ThreadPool& pool, const Shape& shape, float scale, const float* queries, const float* keys,
         const float* values, int start, int count, float* out)
{
    const int group = shape.heads / shape.kvHeads;
    const int queryDim = shape.heads * shape.headDim;
    const int size = partialSize(shape.headDim);
    const auto chunksUpTo = [](int position) { return position / chunkSize + 1; };
    if (group > maxGroup)  // the model's configuration is checked for this when it loads
        throw std::invalid_argument("too many query heads per key-value head");
    const ChunkFunction chunkPartial = chunkFunctionFor(shape);

    if (count == 1) {
        // One position: its chunks are the work items, combined afterwards.
        const int chunks = chunksUpTo(start);
        thread_local std::vector<float> buffer;
        buffer.resize(static_cast<std::size_t>(shape.kvHeads) * chunks * group * size);
        float* partials = buffer.data();  // the workers' own thread_local would be another one
        pool.run(shape.kvHeads * chunks, [&](int item) {
            const int kvHead = item / chunks;
            const int c = item % chunks;
            const int begin = c * chunkSize;
            const int end = std::min(start + 1, begin + chunkSize);
            fetchChunk(shape, keys, values, kvHead, begin, end);
            chunkPartial(shape, scale, queries + kvHead * group * shape.headDim, keys, values, kvHead, begin, end,
                         partials + (static_cast<std::size_t>(kvHead) * chunks + c) * group * size);
        });
        for (int kvHead = 0; kvHead < shape.kvHeads; ++kvHead)
            combine(partials + static_cast<std::size_t>(kvHead) * chunks * group * size, chunks, group,
                    shape.headDim, out + kvHead * group * shape.headDim);
        return;
    }

    // Several positions: one item per position and key-value head, the longest first.
    pool.run(count * shape.kvHeads, [&](int item) {
        const int t = count - 1 - item / shape.kvHeads;
        const int kvHead = item % shape.kvHeads;
        const int position = start + t;
        const int chunks = chunksUpTo(position);
        thread_local std::vector<float> partials;
        partials.resize(static_cast<std::size_t>(chunks) * group * size);
        const float* query = queries + static_cast<std::size_t>(t) * queryDim + kvHead * group * shape.headDim;
        for (int c = 0; c < chunks; ++c) {
            const int begin = c * chunkSize;
            chunkPartial(shape, scale, query, keys, values, kvHead, begin, std::min(position + 1, begin + chunkSize),
                         partials.data() + static_cast<std::size_t>(c) * group * size);
        }
        combine(partials.data(), chunks, group, shape.headDim,
                out + static_cast<std::size_t>(t) * queryDim + kvHead * group * shape.headDim);
    });
}

}  // namespace tarnovel::Attention
