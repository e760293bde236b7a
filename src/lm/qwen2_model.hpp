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

    // Runs `tokens` at the positions after those in `cache`, appends them to it and returns
    // the logits: of every token (tokens.size() * vocab) when `allPositions`, else of the last.
    std::vector<float> forward(std::span<const std::int32_t> tokens, KvCache& cache, ThreadPool& pool,
                               bool allPositions = false) const;

    void setIsa(QuantKernels::Isa isa) { isa_ = isa; }
    QuantKernels::Isa isa() const { return isa_; }
    // Float activations and dequantized weights throughout: slow, for checking the kernels.
    void setExactActivations(bool exact) { exact_ = exact; }

private:
    struct Layer {
        std::vector<float> inputNorm, postNorm, queryBias, keyBias, valueBias;
        LinearWeight query, key, value, output, gate, up, down;
    };

    void reserve(KvCache& cache, int positions) const;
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
