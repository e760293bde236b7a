/*
 * Validates config.json into a ModelConfig. Required sizes must be positive integers under fixed
 * ceilings, and optional ones fall back to the struct defaults. Products that size weight matrices
 * must fit an int. The head layout and quantization settings must be ones accepted here. Any
 * failure throws LmError(invalidConfig) naming the key.
 */
#include "lm/model_config.hpp"

#include "lm/attention.hpp"
#include "lm/json_document.hpp"
#include "lm/lm_error.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace tarnovel {

namespace {

[[noreturn]] void fail(const std::string& detail)
{
    throw LmError(LmErrorCode::invalidConfig, detail);
}

// The largest value of each size a model of the family can have, with room to spare; the
// products of these values below stay within the int the model code computes in.
constexpr long long maxHidden = 16384;
constexpr long long maxLayers = 256;
constexpr long long maxHeads = 256;
constexpr long long maxHeadDim = 512;
constexpr long long maxIntermediate = 131072;
constexpr long long maxVocab = 1 << 20;
constexpr long long maxPositionCount = 1 << 20;

// Returns fallback for an absent optional key; a present key must be an integer in 1..largest, and
// every largest used fits an int, so the final get<int> cannot overflow.
int positiveInt(const nlohmann::json& object, const char* key, bool required, int fallback, long long largest)
{
    if (!object.contains(key)) {
        if (required)
            fail(std::string("missing ") + key);
        return fallback;
    }
    const nlohmann::json& value = object[key];
    if (!value.is_number_integer() || value.get<long long>() <= 0)
        fail(std::string(key) + " is not a positive integer");
    if (value.get<long long>() > largest)
        fail(std::string(key) + " is larger than " + std::to_string(largest));
    return value.get<int>();
}

// A weight matrix's element count, computed wide, must fit an int.
void checkProduct(long long a, const char* keyA, long long b, const char* keyB)
{
    // Example: vocab_size 151936 × hidden_size 896 = 136,134,656, well under 2,147,483,647.
    if (a * b > std::numeric_limits<int>::max())
        fail(std::string(keyA) + " × " + keyB + " is larger than " + std::to_string(std::numeric_limits<int>::max()));
}

float positiveFloat(const nlohmann::json& object, const char* key, float fallback)
{
    if (!object.contains(key))
        return fallback;
    const nlohmann::json& value = object[key];
    // An integer such as 10000 passes as a number too and is converted to float.
    if (!value.is_number() || !(value.get<double>() > 0))
        fail(std::string(key) + " is not a positive number");
    return value.get<float>();
}

}  // namespace

ModelConfig ModelConfig::parse(std::string_view json)
{
    const nlohmann::json root = JsonDocument::parse(json, "config.json", LmErrorCode::invalidConfig);
    if (!root.is_object())
        fail("config.json is not a JSON object");
    ModelConfig config;
    config.hiddenSize = positiveInt(root, "hidden_size", true, 0, maxHidden);
    config.layerCount = positiveInt(root, "num_hidden_layers", true, 0, maxLayers);
    config.headCount = positiveInt(root, "num_attention_heads", true, 0, maxHeads);
    // num_key_value_heads defaults to the head count, one key-value head per attention head.
    config.kvHeadCount = positiveInt(root, "num_key_value_heads", false, config.headCount, maxHeads);
    config.intermediateSize = positiveInt(root, "intermediate_size", true, 0, maxIntermediate);
    config.vocabSize = positiveInt(root, "vocab_size", true, 0, maxVocab);
    config.maxPositions = positiveInt(root, "max_position_embeddings", false, config.maxPositions, maxPositionCount);
    config.rmsNormEps = positiveFloat(root, "rms_norm_eps", config.rmsNormEps);
    config.ropeTheta = positiveFloat(root, "rope_theta", config.ropeTheta);
    if (root.contains("tie_word_embeddings")) {
        if (!root["tie_word_embeddings"].is_boolean())
            fail("tie_word_embeddings is not a boolean");
        config.tiedEmbeddings = root["tie_word_embeddings"].get<bool>();
    }
    // The divisibility check is waived when head_dim is given, since the head size then no longer
    // derives from hidden_size.
    if (config.hiddenSize % config.headCount != 0 && !root.contains("head_dim"))
        fail("hidden_size is not a multiple of num_attention_heads");
    // Example: hidden_size 896 and 14 heads with no head_dim give 896 / 14 = 64.
    config.headDim = positiveInt(root, "head_dim", false, config.hiddenSize / config.headCount, maxHeadDim);
    checkProduct(config.headCount, "num_attention_heads", config.headDim, "head_dim");
    // The two factors are at most 256 and 512, so their int product passed here cannot overflow.
    checkProduct(config.headCount * config.headDim, "num_attention_heads × head_dim", config.hiddenSize, "hidden_size");
    checkProduct(config.intermediateSize, "intermediate_size", config.hiddenSize, "hidden_size");
    checkProduct(config.vocabSize, "vocab_size", config.hiddenSize, "hidden_size");
    if (config.headDim % 2 != 0)
        fail("the head dimension is odd");
    if (config.headCount % config.kvHeadCount != 0)
        fail("num_attention_heads is not a multiple of num_key_value_heads");
    // Example: 14 heads over 2 key-value heads puts 7 heads on each, which must not exceed
    // Attention::maxGroup.
    if (config.headCount / config.kvHeadCount > Attention::maxGroup)
        fail("more than " + std::to_string(Attention::maxGroup) + " attention heads share a key-value head");
    if (root.contains("quantization")) {
        const nlohmann::json& quantization = root["quantization"];
        if (!quantization.is_object())
            fail("quantization is not an object");
        // bits and group_size are bounded first, then narrowed to the only combination accepted
        // here: 4 bits in groups of 64.
        config.quantBits = positiveInt(quantization, "bits", true, 0, 32);
        config.quantGroupSize = positiveInt(quantization, "group_size", true, 0, 1 << 20);
        if (config.quantBits != 4)
            fail("only 4-bit quantization is supported, not " + std::to_string(config.quantBits));
        if (config.quantGroupSize != 64)
            fail("only groups of 64 are supported, not " + std::to_string(config.quantGroupSize));
    }
    return config;
}

// Reads with the small-file cap; LanguageModel::load instead parses the JSON it has already read.
ModelConfig ModelConfig::fromFile(const std::filesystem::path& path)
{
    return parse(JsonDocument::read(path, JsonDocument::maxSmallFileBytes, LmErrorCode::invalidConfig));
}

}  // namespace tarnovel
