/*
 * Adapts the language model of src/lm to the Layer2 interfaces. LocalRuntime loads a LanguageModel
 * from a folder and wraps it in a LocalModel, whose generate forwards the chat to respond and
 * keeps only the text of the result.
 */
#include "engine/layer2_runtime.hpp"

namespace tarnovel {

namespace {

class LocalModel final : public Layer2Model {
public:
    explicit LocalModel(std::shared_ptr<LanguageModel> model) : model_(std::move(model)) {}

    std::string generate(std::span<const ChatMessage> chat, const TokenCallback& onToken,
                         std::stop_token stop) override
    {
        return model_->respond(chat, onToken, stop).text;
    }

private:
    std::shared_ptr<LanguageModel> model_;
};

class LocalRuntime final : public Layer2Runtime {
public:
    std::shared_ptr<Layer2Model> load(const std::filesystem::path& folder, std::stop_token stop) override
    {
        // Nothing is caught here, so any exception thrown by LanguageModel::load reaches the
        // caller of load unchanged.
        return std::make_shared<LocalModel>(LanguageModel::load(folder, stop));
    }
};

}  // namespace

std::shared_ptr<Layer2Runtime> makeLocalLayer2Runtime()
{
    return std::make_shared<LocalRuntime>();
}

}  // namespace tarnovel
