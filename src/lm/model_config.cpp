#include "lm/model_config.hpp"

#include "lm/attention.hpp"
#include "lm/lm_error.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tarnovel {

namespace {

[[noreturn]] void fail(const std::string& detail)
{
    throw LmError(LmErrorCode::invalidConfig, detail);
}

int positiveInt(const nlohmann::json& object, const char* key, bool required, int fallback)
{
    if (!object.contains(key)) {
        if (required)
            fail(std::string("missing ") + key);
        return fallback;
    }
    const nlohmann::json& value = object[key];
    if (!value.is_number_integer() || value.get<long long>() <= 0 || value.get<long long>() > (1 << 30))
        fail(std::string(key) + " is not a positive integer");
    return value.get<int>();
}

float positiveFloat(const nlohmann::json& object, const char* key, float fallback)
{
    if (!object.contains(key))
        return fallback;
    const nlohmann::json& value = object[key];
    if (!value.is_number() || !(value.get<double>() > 0))
        fail(std::string(key) + " is not a positive number");
    return value.get<float>();
}

}  // namespace

ModelConfig ModelConfig::parse(std::string_view json)
{
    const nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        fail("config.json is not a JSON object");
    ModelConfig config;
    config.hiddenSize = positiveInt(root, "hidden_size", true, 0);
    config.layerCount = positiveInt(root, "num_hidden_layers", true, 0);
    config.headCount = positiveInt(root, "num_attention_heads", true, 0);
    config.kvHeadCount = positiveInt(root, "num_key_value_heads", false, config.headCount);
    config.intermediateSize = positiveInt(root, "intermediate_size", true, 0);
    config.vocabSize = positiveInt(root, "vocab_size", true, 0);
    config.maxPositions = positiveInt(root, "max_position_embeddings", false, config.maxPositions);
    config.rmsNormEps = positiveFloat(root, "rms_norm_eps", config.rmsNormEps);
    config.ropeTheta = positiveFloat(root, "rope_theta", config.ropeTheta);
    if (root.contains("tie_word_embeddings")) {
        if (!root["tie_word_embeddings"].is_boolean())
            fail("tie_word_embeddings is not a boolean");
        config.tiedEmbeddings = root["tie_word_embeddings"].get<bool>();
    }
    if (config.hiddenSize % config.headCount != 0 && !root.contains("head_dim"))
        fail("hidden_size is not a multiple of num_attention_heads");
    config.headDim = positiveInt(root, "head_dim", false, config.hiddenSize / config.headCount);
    if (config.headDim % 2 != 0)
        fail("the head dimension is odd");
    if (config.headCount % config.kvHeadCount != 0)
        fail("num_attention_heads is not a multiple of num_key_value_heads");
    if (config.headCount / config.kvHeadCount > Attention::maxGroup)
        fail("more than " + std::to_string(Attention::maxGroup) + " attention heads share a key-value head");
    if (root.contains("quantization")) {
        const nlohmann::json& quantization = root["quantization"];
        if (!quantization.is_object())
            fail("quantization is not an object");
        config.quantBits = positiveInt(quantization, "bits", true, 0);
        config.quantGroupSize = positiveInt(quantization, "group_size", true, 0);
        if (config.quantBits != 4)
            fail("only 4-bit quantization is supported, not " + std::to_string(config.quantBits));
        if (config.quantGroupSize != 64)
            fail("only groups of 64 are supported, not " + std::to_string(config.quantGroupSize));
    }
    return config;
}

ModelConfig ModelConfig::fromFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw LmError(LmErrorCode::fileUnreadable, path.string());
    std::ostringstream text;
    text << file.rdbuf();
    return parse(text.str());
}

}  // namespace tarnovel
