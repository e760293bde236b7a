/*
 * Builds the token ids of a chat prompt. The two ChatML marker ids are looked up once. Each
 * message becomes the start marker, its role and text encoded together, the end marker and a line
 * feed. The sequence closes with an open assistant turn.
 */
#include "lm/chat_prompt.hpp"

#include "lm/lm_error.hpp"

namespace tarnovel::ChatPrompt {

namespace {

const char* roleName(ChatRole role)
{
    switch (role) {
    case ChatRole::system: return "system";
    case ChatRole::user: return "user";
    case ChatRole::assistant: return "assistant";
    }
    // Reached only for a value outside the three enumerators; such a role is written as user.
    return "user";
}

std::int32_t required(const BpeTokenizer& tokenizer, const char* token)
{
    const auto id = tokenizer.tokenId(token);
    if (!id)
        throw LmError(LmErrorCode::invalidTokenizer, std::string("no token ") + token);
    return *id;
}

void append(std::vector<std::int32_t>& ids, const std::vector<std::int32_t>& more)
{
    ids.insert(ids.end(), more.begin(), more.end());
}

}  // namespace

std::vector<std::int32_t> encode(const BpeTokenizer& tokenizer, std::span<const ChatMessage> messages,
                                 std::stop_token stop)
{
    const std::int32_t start = required(tokenizer, "<|im_start|>");
    const std::int32_t end = required(tokenizer, "<|im_end|>");
    std::vector<std::int32_t> ids;
    for (const ChatMessage& message : messages) {
        ids.push_back(start);
        append(ids, tokenizer.encode(std::string(roleName(message.role)) + "\n" + message.text, false, stop));
        ids.push_back(end);
        append(ids, tokenizer.encode("\n", false));
    }
    // The prompt ends inside an assistant turn with no end marker, so the model continues that
    // turn as its answer.
    ids.push_back(start);
    append(ids, tokenizer.encode("assistant\n", false));
    return ids;
}

}  // namespace tarnovel::ChatPrompt
