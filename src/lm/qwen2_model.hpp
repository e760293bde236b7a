#pragma once

#include "lm/kv_cache.hpp"
#include "lm/linear_weight.hpp"
#include "lm/model_config.hpp"
#include "lm/quant_kernels.hpp"
#include "lm/safetensors_file.hpp"
#include "lm/thread_pool.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace tarnovel {

// A Qwen2-family decoder (RMSNorm, grouped-query attention with q/k/v biases, rotary
// embedding over the two halves of each head, SwiGLU, optionally tied embeddings) over
// weights read in place from a mapped tensor file.
class Qwen2Model final {
public:
    // Throws LmError when the tensors do not match the configuration.
    Qwen2Model(ModelConfig config, std::unique_ptr<SafetensorsFile> weights);

    const ModelConfig& config() const { return config_; }
    std::size_t weightFileSize() const { return weights_->fileSize(); }

    KvCache newCache() const;

    // Tokens of a prompt run through the layers together, at most this many at a time, so that
    // a stop request is seen within one layer's time however long the prompt is.
    static constexpr int promptChunk = 64;

    // Runs `tokens` at the positions after those in `cache`, appends them to it and returns
    // the logits: of every token (tokens.size() * vocab) when `allPositions`, else of the last.
    // `stop` is checked before every layer; a stop request ends the pass early with no logits
    // (an empty result) and the cache holding the positions it held before.
    std::vector<float> forward(std::span<const std::int32_t> tokens, KvCache& cache, ThreadPool& pool,
                               bool allPositions = false, std::stop_token stop = {}) const;

    void setIsa(QuantKernels::Isa isa) { isa_ = isa; }
    QuantKernels::Isa isa() const { return isa_; }
    // Float activations and dequantized weights throughout: slow, for checking the kernels.
    void setExactActivations(bool exact) { exact_ = exact; }

private:
    struct Layer {
        std::vector<float> inputNorm, postNorm, queryBias, keyBias, valueBias;
        LinearWeight query, key, value, output, gate, up, down;
    };

    // The activations of one chunk, reused from chunk to chunk.
    struct Scratch {
        Scratch(const ModelConfig& config, int rows);
        std::vector<float> x, normed, query, key, value, attention, projected, gate, up, cosines, sines;
        QuantizedActivations qx, qInner;
    };

    void reserve(KvCache& cache, int positions) const;
    // One chunk of at most `promptChunk` tokens; writes the logits of its rows from
    // `firstLogitRow` on to `logits` unless that is null. False when stopped before a layer.
    bool forwardChunk(std::span<const std::int32_t> tokens, KvCache& cache, ThreadPool& pool, Scratch& scratch,
                      float* logits, int firstLogitRow, const std::stop_token& stop) const;
    // gate = silu(gate) * up for all `count` vectors, and its 8-bit form in `qInner`.
    void gateUpSwiglu(ThreadPool& pool, const Layer& layer, const float* normed, const QuantizedActivations& qx,
                      int count, float* gate, float* up, QuantizedActivations& qInner) const;

    ModelConfig config_;
    std::unique_ptr<SafetensorsFile> weights_;
    LinearWeight embedding_;
    LinearWeight head_;
    std::vector<float> finalNorm_;
    std::vector<Layer> layers_;
    std::vector<double> inverseFrequencies_;
    QuantKernels::Isa isa_ = QuantKernels::best();
    bool exact_ = false;
};

}  // namespace tarnovel
