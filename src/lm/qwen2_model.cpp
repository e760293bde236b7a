/*
 * Runs the model's forward pass over quantized weights, keeping the keys and values of past
 * positions in a KvCache. The constructor loads every norm, bias and linear weight by name.
 * `forward` checks the input and grows the cache, then feeds the tokens to `forwardChunk` in
 * chunks of at most promptChunk, reusing one Scratch. `forwardChunk` walks the layers: norm and
 * quantize, query/key/value products, bias and rotation, cache write, attention, output product,
 * second norm, gate/up with SwiGLU, and down product. Each product's residual is added to x only
 * when x is next read. Work is spread over the ThreadPool by `runProducts`, `quantizeRows` and
 * `gateUpSwiglu`.
 */
#include "lm/qwen2_model.hpp"

#include "lm/attention.hpp"
#include "lm/half_float.hpp"
#include "lm/lm_error.hpp"
#include "lm/rotary.hpp"
#include "lm/vector_math.hpp"
#include "lm/work_split.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnovel {

namespace {

// Copies a 1-D weight into floats. Any dtype other than f32 or f16 that passes the check is read
// as bf16.
std::vector<float> floatVector(const SafetensorsFile& file, const std::string& name, int length)
{
    const TensorView* view = file.find(name);
    if (view == nullptr)
        throw LmError(LmErrorCode::invalidWeights, "missing " + name);
    // Rejects a wrong rank, a wrong length or a u32 tensor, so a shape mismatch surfaces at load
    // time.
    if (view->shape.size() != 1 || view->shape[0] != length || view->dtype == TensorDType::u32)
        throw LmError(LmErrorCode::invalidWeights, name + " is not a float vector of " + std::to_string(length));
    std::vector<float> values(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        // Element i sits at i times the element size; f32 is copied bytewise, so no aligned or
        // typed read of the mapped data is needed.
        const std::byte* at = view->data + static_cast<std::size_t>(i) * dtypeSize(view->dtype);
        if (view->dtype == TensorDType::f32)
            std::memcpy(&values[static_cast<std::size_t>(i)], at, 4);
        else if (view->dtype == TensorDType::f16)
            values[static_cast<std::size_t>(i)] = HalfFloat::fromF16(HalfFloat::loadU16(at));
        else
            values[static_cast<std::size_t>(i)] = HalfFloat::fromBF16(HalfFloat::loadU16(at));
    }
    return values;
}

// One matrix product of a parallel step.
struct Product {
    // The float input and its quantized form are both carried, and both are handed to
    // LinearWeight::multiply along with isa and exact.
    const LinearWeight* weight;
    const float* x;  // plain input, `xStride` apart
    int xStride;
    const QuantizedActivations* qx;
    float* out;
    int outStride;
};

// Runs several independent products as one parallel loop over blocks of eight rows (the
// kernels' unit); an item never spans two products.
void runProducts(ThreadPool& pool, QuantKernels::Isa isa, bool exact, std::initializer_list<Product> products)
{
    // Rounded up: 20 rows give 3 blocks, the last covering rows 16 to 19.
    const auto blocksOf = [](const Product& p) { return (p.weight->rows + 7) / 8; };
    int blocks = 0;
    for (const Product& p : products)
        blocks += blocksOf(p);
    // Rows [begin, end) of the blocks of all products, in order.
    const auto multiply = [&](int beginBlock, int endBlock) {
        // Blocks of all products are numbered end to end; `first` is p's offset in that numbering.
        int first = 0;  // the first block of p
        for (const Product& p : products) {
            // Intersects the item's block range with p's. With 3 blocks of 20 rows followed by 2
            // of 16, the range [2, 4) gives rows 16..20 of the first product (clipped) and rows
            // 0..8 of the second.
            const int begin = std::max(beginBlock, first);
            const int end = std::min(endBlock, first + blocksOf(p));
            if (begin < end)
                p.weight->multiply(isa, exact, p.x, p.xStride, *p.qx, (begin - first) * 8,
                                   std::min(p.weight->rows, (end - first) * 8), p.out, p.outStride);
            first += blocksOf(p);
        }
    };
    // The list must not be empty. Every call here passes one qx to all products, so the first
    // one's count stands for all.
    if (products.begin()->qx->count == 1) {
        // A single vector reads each weight once, so memory sets the pace: each thread reads
        // its own share in one run.
        const std::size_t blockBytes = 8 * static_cast<std::size_t>(products.begin()->weight->cols / 2);
        pool.runRanges(blocks, WorkSplit::pieceUnits(blocks, blockBytes, pool.threadCount()), multiply);
        return;
    }
    // A prompt: enough items that a thread held up by the rest of the machine delays only a
    // small one.
    const std::vector<int> bounds = WorkSplit::even(blocks, pool.threadCount() * 16);
    pool.run(static_cast<int>(bounds.size()) - 1, [&](int i) {
        multiply(bounds[static_cast<std::size_t>(i)], bounds[static_cast<std::size_t>(i) + 1]);
    });
}

// The length comes from the weight vector, which must match the width of x.
void rmsNorm(const float* x, const std::vector<float>& weight, float eps, float* out)
{
    VectorMath::rmsNorm(x, weight.data(), static_cast<int>(weight.size()), eps, out);
}

// Quantizes `count` vectors of `cols` floats (`stride` apart) over the threads, one vector
// per item; each group is quantized by the same function as alone, so the result does not
// depend on the thread count. `before` runs on the vector first (e.g. its normalization).
template <typename Before>
void quantizeRows(ThreadPool& pool, QuantizedActivations& qx, float* x, int count, int cols, int stride, Before before)
{
    // Whole groups only; each quantizeGroup writes its own slots, so parallel items never overlap.
    const int groups = cols / QuantizedMatrix::groupSize;
    // Sized before the parallel loop, since quantizeGroup only writes into existing storage.
    qx.prepare(count, cols);
    pool.run(count, [&](int t) {
        float* row = x + static_cast<std::size_t>(t) * stride;
        // Runs on the same thread just before that row is quantized, so the row's residual, norm
        // and quantization need no other ordering.
        before(t, row);
        for (int g = 0; g < groups; ++g)
            qx.quantizeGroup(t, g, row + g * QuantizedMatrix::groupSize);
    });
}

}  // namespace

// Missing or misshaped vectors throw LmError from floatVector while the model is being built.
Qwen2Model::Qwen2Model(ModelConfig config, std::unique_ptr<SafetensorsFile> weights)
    : config_(config), weights_(std::move(weights))
{
    const SafetensorsFile& file = *weights_;
    const int hidden = config_.hiddenSize;
    const int queryDim = config_.headCount * config_.headDim;
    const int kvDim = config_.kvHeadCount * config_.headDim;
    const int bits = config_.quantBits;
    embedding_ = LinearWeight::find(file, "model.embed_tokens", config_.vocabSize, hidden, bits);
    // With tied embeddings the output head reuses the embedding weight.
    if (config_.tiedEmbeddings)
        head_ = embedding_;
    else
        head_ = LinearWeight::find(file, "lm_head", config_.vocabSize, hidden, bits);
    finalNorm_ = floatVector(file, "model.norm.weight", hidden);
    for (int i = 0; i < config_.layerCount; ++i) {
        // E.g. layer 0's query weight is looked up as "model.layers.0.self_attn.q_proj".
        const std::string prefix = "model.layers." + std::to_string(i) + ".";
        Layer layer;
        layer.inputNorm = floatVector(file, prefix + "input_layernorm.weight", hidden);
        layer.postNorm = floatVector(file, prefix + "post_attention_layernorm.weight", hidden);
        layer.queryBias = floatVector(file, prefix + "self_attn.q_proj.bias", queryDim);
        layer.keyBias = floatVector(file, prefix + "self_attn.k_proj.bias", kvDim);
        layer.valueBias = floatVector(file, prefix + "self_attn.v_proj.bias", kvDim);
        layer.query = LinearWeight::find(file, prefix + "self_attn.q_proj", queryDim, hidden, bits);
        layer.key = LinearWeight::find(file, prefix + "self_attn.k_proj", kvDim, hidden, bits);
        layer.value = LinearWeight::find(file, prefix + "self_attn.v_proj", kvDim, hidden, bits);
        layer.output = LinearWeight::find(file, prefix + "self_attn.o_proj", hidden, queryDim, bits);
        layer.gate = LinearWeight::find(file, prefix + "mlp.gate_proj", config_.intermediateSize, hidden, bits);
        layer.up = LinearWeight::find(file, prefix + "mlp.up_proj", config_.intermediateSize, hidden, bits);
        layer.down = LinearWeight::find(file, prefix + "mlp.down_proj", hidden, config_.intermediateSize, bits);
        layers_.push_back(std::move(layer));
    }
    // Frequencies are computed once; forwardChunk turns them into per-position angles.
    inverseFrequencies_ = Rotary::inverseFrequencies(config_.headDim, config_.ropeTheta);
}

// Only the per-layer slots are made here; `reserve` allocates their storage on first use.
KvCache Qwen2Model::newCache() const
{
    KvCache cache;
    cache.keys.resize(static_cast<std::size_t>(config_.layerCount));
    cache.values.resize(static_cast<std::size_t>(config_.layerCount));
    return cache;
}

void Qwen2Model::reserve(KvCache& cache, int positions) const
{
    if (positions <= cache.capacity)
        return;
    // At least the positions asked for, at least 256 and at least double, but never past
    // maxPositions. From 0 for 10 positions gives 256; from 256 for 300 gives 512, or 400 if that
    // is the maximum. `forward` has already checked positions against maxPositions, so the cap
    // never falls short.
    const int capacity = std::min(config_.maxPositions, std::max(positions, std::max(256, cache.capacity * 2)));
    const std::size_t size = static_cast<std::size_t>(capacity) * config_.kvHeadCount * config_.headDim;
    // Also covers a cache not made by newCache; vector resize keeps the positions already stored.
    cache.keys.resize(static_cast<std::size_t>(config_.layerCount));
    cache.values.resize(static_cast<std::size_t>(config_.layerCount));
    for (auto& keys : cache.keys)
        keys.resize(size);
    for (auto& values : cache.values)
        values.resize(size);
    cache.capacity = capacity;
}

// Fusing the steps lets each item hand the down product finished, quantized groups without a
// separate pass. Because the groups are quantized from `gate`, `gate` holds the activated values
// that the down product then reads as its float input.
void Qwen2Model::gateUpSwiglu(ThreadPool& pool, const Layer& layer, const float* normed, const QuantizedActivations& qx,
                              int count, float* gate, float* up, QuantizedActivations& qInner) const
{
    // Each item takes whole groups of 64 rows of both products, applies SwiGLU to them and
    // quantizes them: whole groups of the next product's input.
    constexpr int groupSize = QuantizedMatrix::groupSize;
    const int hidden = config_.hiddenSize;
    const int inner = config_.intermediateSize;
    // Rounded up, so a width that is not a multiple of 64 ends in a partial group.
    const int groups = (inner + groupSize - 1) / groupSize;
    qInner.prepare(count, inner);
    const auto work = [&](int firstGroup, int endGroup) {
        const int begin = firstGroup * groupSize;
        // The last group is clipped to the intermediate width.
        const int end = std::min(inner, endGroup * groupSize);
        // Rows begin..end of both products go to columns begin..end of each vector's row in gate
        // and up. Different items therefore write disjoint columns and disjoint qInner groups.
        layer.gate.multiply(isa_, exact_, normed, hidden, qx, begin, end, gate, inner);
        layer.up.multiply(isa_, exact_, normed, hidden, qx, begin, end, up, inner);
        for (int t = 0; t < count; ++t) {
            float* a = gate + static_cast<std::size_t>(t) * inner;
            VectorMath::swiglu(a + begin, up + static_cast<std::size_t>(t) * inner + begin, end - begin);
            // A partial last group only occurs with plain weights, which take floats.
            for (int g = begin / groupSize; (g + 1) * groupSize <= end; ++g)
                qInner.quantizeGroup(t, g, a + g * groupSize);
        }
    };
    if (count == 1) {
        // Code bytes of one group in both products: for hidden 1536, 2*64*768 = 98304.
        const std::size_t groupBytes = 2 * static_cast<std::size_t>(groupSize) * (hidden / 2);  // gate and up
        pool.runRanges(groups, WorkSplit::pieceUnits(groups, groupBytes, pool.threadCount()), work);
    } else {
        // For a prompt, one item per group.
        pool.run(groups, [&](int g) { work(g, g + 1); });
    }
}

std::vector<float> Qwen2Model::forward(std::span<const std::int32_t> tokens, KvCache& cache, ThreadPool& pool,
                                       bool allPositions, std::stop_token stop) const
{
    const int count = static_cast<int>(tokens.size());
    // An empty token list returns no logits and leaves the cache alone.
    if (count == 0)
        return {};
    // Both checks throw before the cache is touched, so a rejected call changes nothing.
    const int start = cache.length;
    if (start + count > config_.maxPositions)
        throw LmError(LmErrorCode::contextOverflow, std::to_string(start + count) + " positions exceed "
                                                        + std::to_string(config_.maxPositions));
    for (const std::int32_t token : tokens)
        if (token < 0 || token >= config_.vocabSize)
            throw LmError(LmErrorCode::invalidInput, "token id " + std::to_string(token) + " outside the vocabulary");
    reserve(cache, start + count);

    const auto vocab = static_cast<std::size_t>(config_.vocabSize);
    // One row per token when all positions are wanted, else a single row for the last token.
    std::vector<float> logits((allPositions ? static_cast<std::size_t>(count) : 1) * vocab);
    // Sized for the largest chunk and reused by every chunk.
    Scratch scratch(config_, std::min(count, promptChunk));
    for (int done = 0; done < count; done += promptChunk) {
        const int length = std::min(promptChunk, count - done);
        const bool last = done + length == count;
        // Earlier chunks get nullptr when only the last position is wanted, so they only fill the
        // cache.
        float* out = allPositions ? logits.data() + static_cast<std::size_t>(done) * vocab
                                  : (last ? logits.data() : nullptr);
        if (!forwardChunk(tokens.subspan(static_cast<std::size_t>(done), static_cast<std::size_t>(length)), cache,
                          pool, scratch, out, allPositions ? 0 : length - 1, stop)) {
            // Rewinds every chunk of this call, not only the stopped one; cache entries past
            // `start` stay in storage but lie beyond the length.
            cache.length = start;
            return {};
        }
    }
    return logits;
}

Qwen2Model::Scratch::Scratch(const ModelConfig& c, int rows)
{
    const auto n = static_cast<std::size_t>(rows);
    x.resize(n * c.hiddenSize);
    normed.resize(n * c.hiddenSize);
    query.resize(n * c.headCount * c.headDim);
    key.resize(n * c.kvHeadCount * c.headDim);
    value.resize(n * c.kvHeadCount * c.headDim);
    attention.resize(n * c.headCount * c.headDim);
    projected.resize(n * c.hiddenSize);
    gate.resize(n * c.intermediateSize);
    up.resize(n * c.intermediateSize);
    // Half as many angles as head dimensions, since rotation works on pairs.
    cosines.resize(n * (c.headDim / 2));
    sines.resize(n * (c.headDim / 2));
}

// Returns false on a stop request, with cache.length unchanged; otherwise advances it by the
// chunk.
bool Qwen2Model::forwardChunk(std::span<const std::int32_t> tokens, KvCache& cache, ThreadPool& pool, Scratch& scratch,
                              float* logits, int firstLogitRow, const std::stop_token& stop) const
{
    const int count = static_cast<int>(tokens.size());
    const int start = cache.length;
    const int hidden = config_.hiddenSize;
    const int headDim = config_.headDim;
    const int queryDim = config_.headCount * headDim;
    const int kvDim = config_.kvHeadCount * headDim;
    const int inner = config_.intermediateSize;

    std::vector<float>& x = scratch.x;
    std::vector<float>& normed = scratch.normed;
    std::vector<float>& query = scratch.query;
    std::vector<float>& key = scratch.key;
    std::vector<float>& value = scratch.value;
    std::vector<float>& attention = scratch.attention;
    std::vector<float>& projected = scratch.projected;
    std::vector<float>& gate = scratch.gate;
    std::vector<float>& up = scratch.up;
    QuantizedActivations& qx = scratch.qx;
    for (int t = 0; t < count; ++t)
        embedding_.row(tokens[static_cast<std::size_t>(t)], x.data() + static_cast<std::size_t>(t) * hidden);

    // The rotation of each position, shared by every head and layer.
    const int half = headDim / 2;
    std::vector<float>& cosines = scratch.cosines;
    std::vector<float>& sines = scratch.sines;
    // Angles use absolute positions start+t, so a chunk continues the rotation where the cache
    // left off.
    for (int t = 0; t < count; ++t)
        Rotary::angles(start + t, inverseFrequencies_, cosines.data() + t * half, sines.data() + t * half);

    // For a head dimension of 128 this is about 0.0884.
    const float attentionScale = 1.0f / std::sqrt(static_cast<float>(headDim));
    // The residual of the last product, added to x by the step that reads x next.
    bool pendingResidual = false;
    // Must be set right after a product writes `projected` and cleared after the next pass that
    // reads x. Within one layer it is false for the first norm, so nothing is added there.
    const auto addResidual = [&](int t) {
        if (!pendingResidual)
            return;
        float* row = x.data() + static_cast<std::size_t>(t) * hidden;
        const float* add = projected.data() + static_cast<std::size_t>(t) * hidden;
        for (int i = 0; i < hidden; ++i)
            row[i] += add[i];
    };
    QuantizedActivations& qInner = scratch.qInner;
    for (std::size_t l = 0; l < layers_.size(); ++l) {
        // A stop request ends the pass within one layer's time, long prompts included.
        if (stop.stop_requested())
            return false;
        const Layer& layer = layers_[l];
        quantizeRows(pool, qx, normed.data(), count, hidden, hidden, [&](int t, float* row) {
            addResidual(t);
            rmsNorm(x.data() + static_cast<std::size_t>(t) * hidden, layer.inputNorm, config_.rmsNormEps, row);
        });
        // Every row has had its residual added by now, so the flag must drop before the next
        // product overwrites `projected`.
        pendingResidual = false;
        // The three products share one input and one parallel loop, and write separate buffers.
        runProducts(pool, isa_, exact_,
                    {{&layer.query, normed.data(), hidden, &qx, query.data(), queryDim},
                     {&layer.key, normed.data(), hidden, &qx, key.data(), kvDim},
                     {&layer.value, normed.data(), hidden, &qx, value.data(), kvDim}});
        float* keyCache = cache.keys[l].data();
        float* valueCache = cache.values[l].data();
        // Tokens are independent here; each writes only its own cache row, at position start+t.
        pool.run(count, [&](int t) {
            float* q = query.data() + static_cast<std::size_t>(t) * queryDim;
            float* k = key.data() + static_cast<std::size_t>(t) * kvDim;
            float* v = value.data() + static_cast<std::size_t>(t) * kvDim;
            // Biases are added before rotation; the rotation is applied to the biased query and
            // key.
            for (int i = 0; i < queryDim; ++i)
                q[i] += layer.queryBias[static_cast<std::size_t>(i)];
            for (int i = 0; i < kvDim; ++i) {
                k[i] += layer.keyBias[static_cast<std::size_t>(i)];
                v[i] += layer.valueBias[static_cast<std::size_t>(i)];
            }
            const float* c = cosines.data() + t * half;
            const float* s = sines.data() + t * half;
            for (int h = 0; h < config_.headCount; ++h)
                Rotary::applyAngles(q + h * headDim, headDim, c, s);
            for (int h = 0; h < config_.kvHeadCount; ++h)
                Rotary::applyAngles(k + h * headDim, headDim, c, s);
            // Cache rows are kvDim floats per position, and all key heads of a position are stored
            // together.
            std::memcpy(keyCache + static_cast<std::size_t>(start + t) * kvDim, k, sizeof(float) * kvDim);
            std::memcpy(valueCache + static_cast<std::size_t>(start + t) * kvDim, v, sizeof(float) * kvDim);
        });
        // Reads the cache for positions 0 to start+count-1, which includes the rows just written.
        Attention::run(pool, {config_.headCount, config_.kvHeadCount, headDim}, attentionScale, query.data(), keyCache,
                       valueCache, start, count, attention.data());
        // The attention output needs no preparation before quantizing.
        quantizeRows(pool, qx, attention.data(), count, queryDim, queryDim, [](int, float*) {});
        runProducts(pool, isa_, exact_, {{&layer.output, attention.data(), queryDim, &qx, projected.data(), hidden}});
        // The output product's result now waits in `projected` to be added by the next norm.
        pendingResidual = true;
        quantizeRows(pool, qx, normed.data(), count, hidden, hidden, [&](int t, float* row) {
            addResidual(t);
            rmsNorm(x.data() + static_cast<std::size_t>(t) * hidden, layer.postNorm, config_.rmsNormEps, row);
        });
        pendingResidual = false;
        gateUpSwiglu(pool, layer, normed.data(), qx, count, gate.data(), up.data(), qInner);
        // The down product's input is the activated `gate`, with qInner as its quantized form.
        runProducts(pool, isa_, exact_, {{&layer.down, gate.data(), inner, &qInner, projected.data(), hidden}});
        pendingResidual = true;
    }
    // Set only after every layer, so a stopped pass leaves the length as it was.
    cache.length = start + count;
    // A null pointer means an earlier chunk whose only purpose was to fill the cache.
    if (logits == nullptr)
        return true;

    // Only rows from `first` get the final residual and norm, packed from row 0 of `normed`. For 5
    // tokens without allPositions, first is 4, and normed row 0 comes from x row 4.
    const int first = firstLogitRow;
    const int rows = count - first;
    for (int t = first; t < count; ++t) {
        addResidual(t);
        rmsNorm(x.data() + t * hidden, finalNorm_, config_.rmsNormEps, normed.data() + (t - first) * hidden);
    }
    // Quantized on the calling thread, since at most one chunk of rows remains.
    qx.quantize(normed.data(), rows, hidden, hidden);
    // Rows are vocabSize apart; `logits` already points at this chunk's place in the output.
    runProducts(pool, isa_, exact_, {{&head_, normed.data(), hidden, &qx, logits, config_.vocabSize}});
    return true;
}

}  // namespace tarnovel
