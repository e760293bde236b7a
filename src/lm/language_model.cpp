/*
 * Loads a model folder and runs greedy generation on it. load reads config.json, the optional
 * generation and tokenizer configs and tokenizer.json, and collects end-of-sequence ids from all
 * three JSON files. It checks the tokenizer against vocab_size, then maps the weights and builds
 * the model, checking the stop token between steps. generate and respond take the mutex and share
 * generateLocked. generateLocked runs the prompt through the model once, then feeds back one
 * chosen token per step.
 */
#include "lm/language_model.hpp"

#include "lm/json_document.hpp"
#include "lm/lm_error.hpp"
#include "lm/vector_math.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

namespace tarnovel {

namespace {

void checkStop(const std::stop_token& stop)
{
    if (stop.stop_requested())
        throw LmError(LmErrorCode::cancelled, "loading stopped");
}

std::optional<nlohmann::json> readJson(const std::filesystem::path& path, bool required)
{
    std::error_code error;
    // An optional file that is absent yields nullopt, and so does one whose existence check itself
    // fails; a required file goes straight to read, which throws when it cannot be opened.
    if (!required && !std::filesystem::exists(path, error))
        return std::nullopt;
    const std::string name = path.filename().string();
    nlohmann::json json = JsonDocument::parse(
        JsonDocument::read(path, JsonDocument::maxSmallFileBytes, LmErrorCode::invalidConfig), name,
        LmErrorCode::invalidConfig);
    if (!json.is_object())
        throw LmError(LmErrorCode::invalidConfig, name + " is not a JSON object");
    return json;
}

// eos_token_id may be one integer or an array of them; any other value, and any non-integer item,
// adds nothing.
void addIds(const nlohmann::json& value, std::set<std::int32_t>& ids)
{
    if (value.is_number_integer())
        ids.insert(value.get<std::int32_t>());
    else if (value.is_array())
        for (const nlohmann::json& item : value)
            if (item.is_number_integer())
                ids.insert(item.get<std::int32_t>());
}

}  // namespace

std::shared_ptr<LanguageModel> LanguageModel::load(const std::filesystem::path& folder, std::stop_token stop,
                                                   int threads)
{
    checkStop(stop);
    std::set<std::int32_t> endIds;
    const auto configJson = readJson(folder / "config.json", true);
    ModelConfig config = ModelConfig::parse(configJson->dump());
    if (configJson->contains("eos_token_id"))
        addIds((*configJson)["eos_token_id"], endIds);
    if (const auto generation = readJson(folder / "generation_config.json", false);
        generation && generation->contains("eos_token_id"))
        addIds((*generation)["eos_token_id"], endIds);
    checkStop(stop);
    BpeTokenizer tokenizer = BpeTokenizer::fromFile(folder / "tokenizer.json");
    if (const auto tokenizerConfig = readJson(folder / "tokenizer_config.json", false)) {
        // eos_token may be a plain string or an object with a content field; an empty name, or one
        // the tokenizer does not know, adds no id.
        const nlohmann::json eos = tokenizerConfig->value("eos_token", nlohmann::json());
        const std::string name = eos.is_string() ? eos.get<std::string>()
                                 : eos.is_object() ? eos.value("content", std::string())
                                                   : std::string();
        if (const auto id = name.empty() ? std::nullopt : tokenizer.tokenId(name))
            endIds.insert(*id);
    }
    // An id past the model's vocabulary would index past its embedding.
    if (tokenizer.idCount() > static_cast<std::size_t>(config.vocabSize))
        throw LmError(LmErrorCode::invalidTokenizer, "tokenizer.json has token ids beyond vocab_size "
                                                         + std::to_string(config.vocabSize) + " of config.json");
    checkStop(stop);
    auto weights = std::make_unique<SafetensorsFile>(folder / "model.safetensors");
    checkStop(stop);
    auto model = std::make_unique<Qwen2Model>(config, std::move(weights));
    checkStop(stop);
    // A thread count at or below zero becomes the processor count, and at least 1 when that count
    // is unknown and reported as 0.
    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::make_shared<LanguageModel>(std::move(model), std::move(tokenizer), std::move(endIds), threads);
}

LanguageModel::LanguageModel(std::unique_ptr<Qwen2Model> model, BpeTokenizer tokenizer,
                             std::set<std::int32_t> endIds, int threads)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), endIds_(std::move(endIds)), pool_(threads)
{
}

std::vector<std::int32_t> LanguageModel::prepare(std::span<const ChatMessage> messages) const
{
    return ChatPrompt::encode(tokenizer_, messages);
}

GenerationResult LanguageModel::generate(std::span<const std::int32_t> prompt, const TokenCallback& onToken,
                                         std::stop_token stop)
{
    std::lock_guard lock(exclusive_);
    return generateLocked(prompt, onToken, stop);
}

GenerationResult LanguageModel::respond(std::span<const ChatMessage> messages, const TokenCallback& onToken,
                                        std::stop_token stop)
{
    std::lock_guard lock(exclusive_);
    std::vector<std::int32_t> prompt;
    try {
        // stop is passed to the encoder so that a long chat can be abandoned while it is still
        // being tokenized.
        prompt = ChatPrompt::encode(tokenizer_, messages, stop);
    } catch (const LmError& error) {
        // A stop during tokenization ends the chat as a stop during generation does.
        if (error.code() != LmErrorCode::cancelled)
            throw;
        GenerationResult result;
        result.cancelled = true;
        return result;
    }
    return generateLocked(prompt, onToken, stop);
}

GenerationResult LanguageModel::generateLocked(std::span<const std::int32_t> prompt, const TokenCallback& onToken,
                                               std::stop_token stop)
{
    GenerationResult result;
    // An empty prompt returns an empty result that is not marked cancelled, without running the
    // model.
    if (prompt.empty())
        return result;
    KvCache cache = model_->newCache();
    // The forward passes see the stop too, so a long prompt or a step ends within a layer.
    std::vector<float> logits = model_->forward(prompt, cache, pool_, false, stop);
    const int maxPositions = model_->config().maxPositions;
    while (true) {
        // An empty logits vector is treated like a stop, so argmax is never taken over nothing.
        if (stop.stop_requested() || logits.empty()) {
            result.cancelled = true;
            break;
        }
        const auto next = static_cast<std::int32_t>(VectorMath::argmax(logits.data(), static_cast<int>(logits.size())));
        // The end id is dropped before the callback runs, so onToken never sees it.
        if (endIds_.contains(next))
            break;
        result.tokens.push_back(next);
        if (onToken && onToken(result.tokens) == GenerationStep::stop)
            break;
        // Once the cache holds maxPositions positions, the token just kept is returned without
        // another forward pass.
        if (cache.length >= maxPositions)
            break;
        const std::int32_t step[] = {next};
        logits = model_->forward(step, cache, pool_, false, stop);
    }
    // The text is decoded from all kept tokens, also when a stop ended the loop.
    result.text = tokenizer_.decode(result.tokens);
    return result;
}

}  // namespace tarnovel
