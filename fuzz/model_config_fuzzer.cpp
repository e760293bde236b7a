// config.json, and building the model it describes over the small fixture's weights.
#include "lm/lm_error.hpp"
#include "lm/model_config.hpp"
#include "lm/qwen2_model.hpp"
#include "lm/safetensors_file.hpp"

#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Only an LmError counts as a rejected config; any other exception escapes to libFuzzer.
    try {
        tarnovel::ModelConfig config =
            tarnovel::ModelConfig::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        // Parsing comes first, so a rejected config never opens the fixture. The weights file
        // never changes, so the input reaches the model only through the config.
        auto weights = std::make_unique<tarnovel::SafetensorsFile>(TARNOVEL_FIXTURE_MODEL "/model.safetensors");
        tarnovel::Qwen2Model model(config, std::move(weights));
        (void)model.newCache();
    } catch (const tarnovel::LmError&) {
    }
    return 0;
}
