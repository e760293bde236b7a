#pragma once

#include "lm/model_config.hpp"

#include <filesystem>

// A tensor file of random 4-bit weights in the model's layout, for tests and benchmarks that
// need a model of some size but not its numbers.
namespace tarnovel::testing {

// Writes the weights of `config` (quantized with its group size) to `path` and returns it.
std::filesystem::path writeRandomModel(const ModelConfig& config, const std::filesystem::path& path);

}  // namespace tarnovel::testing
