#pragma once

#include "lm/chat_prompt.hpp"
#include "lm/language_model.hpp"

#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

namespace tarnovel {

// A loaded model as the language-model layer uses it: one chat in, the decoded answer out.
class Layer2Model {
public:
    virtual ~Layer2Model() = default;
    // Prepares the chat and generates greedily with exclusive use of the model, calling
    // `onToken` after every generated token. Throws on failure.
    virtual std::string generate(std::span<const ChatMessage> chat, const TokenCallback& onToken,
                                 std::stop_token stop) = 0;
};

// Loads models from installed model folders.
class Layer2Runtime {
public:
    virtual ~Layer2Runtime() = default;
    // Throws on failure (LmError(cancelled) once `stop` is triggered).
    virtual std::shared_ptr<Layer2Model> load(const std::filesystem::path& folder, std::stop_token stop) = 0;
};

// The runtime of src/lm over every processor.
std::shared_ptr<Layer2Runtime> makeLocalLayer2Runtime();

}  // namespace tarnovel
