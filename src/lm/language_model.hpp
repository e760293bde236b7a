#pragma once

#include "lm/bpe_tokenizer.hpp"
#include "lm/chat_prompt.hpp"
#include "lm/qwen2_model.hpp"
#include "lm/thread_pool.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tarnovel {

enum class GenerationStep { proceed, stop };

// Called after every generated token with all tokens generated so far.
using TokenCallback = std::function<GenerationStep(std::span<const std::int32_t> generated)>;

struct GenerationResult {
    std::vector<std::int32_t> tokens;  // generated, end-of-sequence tokens excluded
    std::string text;                  // their decoded text
    bool cancelled = false;            // the stop token ended the generation
};

// A loaded model folder (config.json, model.safetensors, tokenizer.json and optionally
// generation_config.json and tokenizer_config.json): the model, its tokenizer and the
// threads it runs on. Generation takes the model exclusively, one chat at a time.
class LanguageModel final {
public:
    // Throws LmError; LmError(cancelled) when `stop` is triggered while loading. `threads`
    // 0 uses every processor.
    static std::shared_ptr<LanguageModel> load(const std::filesystem::path& folder, std::stop_token stop = {},
                                               int threads = 0);

    LanguageModel(std::unique_ptr<Qwen2Model> model, BpeTokenizer tokenizer, std::set<std::int32_t> endIds,
                  int threads);

    std::vector<std::int32_t> prepare(std::span<const ChatMessage> messages) const;

    // Greedy decoding: the most probable token each step. A token of `endIds()` ends the
    // generation without being kept; otherwise the token is kept and `onToken` decides.
    GenerationResult generate(std::span<const std::int32_t> prompt, const TokenCallback& onToken,
                              std::stop_token stop = {});

    // prepare + generate under one exclusive hold of the model.
    GenerationResult respond(std::span<const ChatMessage> messages, const TokenCallback& onToken,
                             std::stop_token stop = {});

    const BpeTokenizer& tokenizer() const { return tokenizer_; }
    const Qwen2Model& model() const { return *model_; }
    Qwen2Model& model() { return *model_; }
    ThreadPool& pool() { return pool_; }
    const std::set<std::int32_t>& endIds() const { return endIds_; }

private:
    GenerationResult generateLocked(std::span<const std::int32_t> prompt, const TokenCallback& onToken,
                                    std::stop_token stop);

    std::unique_ptr<Qwen2Model> model_;
    BpeTokenizer tokenizer_;
    std::set<std::int32_t> endIds_;
    ThreadPool pool_;
    std::mutex exclusive_;
};

}  // namespace tarnovel
