#pragma once

#include "lm/bpe_tokenizer.hpp"

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tarnovel {

enum class ChatRole { system, user, assistant };

struct ChatMessage {
    ChatRole role = ChatRole::user;
    std::string text;
};

// The ChatML input of a chat model: each message as <|im_start|>role, a line feed, the text,
// <|im_end|> and a line feed, then the opening of the assistant's answer. The messages' texts
// are tokenized as plain text, so a special token written in them stays text.
namespace ChatPrompt {

// Throws LmError(invalidTokenizer) when the tokenizer lacks the ChatML tokens.
std::vector<std::int32_t> encode(const BpeTokenizer& tokenizer, std::span<const ChatMessage> messages,
                                 std::stop_token stop = {});

}  // namespace ChatPrompt

}  // namespace tarnovel
