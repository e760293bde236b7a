#pragma once

#include <filesystem>
#include <string_view>

namespace tarnovel {

// The shape of a Qwen2-family model as config.json gives it.
struct ModelConfig {
    int hiddenSize = 0;
    int layerCount = 0;
    int headCount = 0;
    int kvHeadCount = 0;
    int headDim = 0;
    int intermediateSize = 0;
    int vocabSize = 0;
    int maxPositions = 32768;
    float rmsNormEps = 1e-6f;
    float ropeTheta = 1e6f;
    bool tiedEmbeddings = true;
    // Present when the weights are quantized; 0 otherwise.
    int quantBits = 0;
    int quantGroupSize = 0;

    // Throws LmError(invalidConfig) for a malformed or inconsistent configuration.
    static ModelConfig parse(std::string_view json);
    static ModelConfig fromFile(const std::filesystem::path& path);
};

}  // namespace tarnovel
