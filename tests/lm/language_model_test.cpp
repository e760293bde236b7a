/*
 * Tests LanguageModel generation on the fixture model, whose greedy answer to the reference prompt
 * is listed in expected.json. The Generation fixture loads the model for each test and reads that
 * prompt and the expected token ids. The tests check end-of-sequence handling, the per-token
 * callback and its stop result, cancellation through a stop token, chat responses and the end of
 * the context.
 */
#include "lm/language_model.hpp"
#include "lm_fixture.hpp"

#include <gtest/gtest.h>

namespace tarnovel {
namespace {

using testing::expectedValues;
using testing::tinyModelDirectory;

// The fixture model answers the reference prompt with one token again and again.
struct Generation : ::testing::Test {
    void SetUp() override
    {
        model = LanguageModel::load(tinyModelDirectory(), {}, 2);
        prompt = expectedValues()["greedy_prompt"].get<std::vector<std::int32_t>>();
        tokens = expectedValues()["greedy_tokens"].get<std::vector<std::int32_t>>();
    }
    std::shared_ptr<LanguageModel> model;
    std::vector<std::int32_t> prompt;
    std::vector<std::int32_t> tokens;
};

TEST_F(Generation, EndOfSequenceIdsStopWithoutBeingKept)
{
    const std::int32_t eos = expectedValues()["added_ids"]["<|endoftext|>"].get<std::int32_t>();
    const std::int32_t imEnd = expectedValues()["added_ids"]["<|im_end|>"].get<std::int32_t>();
    // From config.json and tokenizer_config.json.
    EXPECT_EQ(model->endIds(), (std::set<std::int32_t>{eos, imEnd}));

    // Builds a second model whose only end id is the first greedy token, so generation ends on its
    // very first step.
    auto endingModel = std::make_unique<Qwen2Model>(model->model().config(),
                                                    std::make_unique<SafetensorsFile>(tinyModelDirectory() / "model.safetensors"));
    LanguageModel ending(std::move(endingModel), BpeTokenizer::fromFile(tinyModelDirectory() / "tokenizer.json"),
                         {tokens[0]}, 2);
    int calls = 0;
    const GenerationResult result = ending.generate(prompt, [&](std::span<const std::int32_t>) {
        ++calls;
        return GenerationStep::proceed;
    });
    // The end token is dropped, and the callback never runs because it is only called for kept
    // tokens.
    EXPECT_TRUE(result.tokens.empty());
    EXPECT_EQ(result.text, "");
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(result.cancelled);
}

TEST_F(Generation, TheCallbackSeesEveryTokenAndItsStopKeepsTheLastOne)
{
    std::vector<std::size_t> sizes;
    const GenerationResult result = model->generate(prompt, [&](std::span<const std::int32_t> generated) {
        sizes.push_back(generated.size());
        EXPECT_EQ(std::vector<std::int32_t>(generated.begin(), generated.end()),
                  std::vector<std::int32_t>(tokens.begin(), tokens.begin() + static_cast<long>(generated.size())));
        // Returning stop on the third token keeps that token and ends without setting cancelled.
        return generated.size() == 3 ? GenerationStep::stop : GenerationStep::proceed;
    });
    // The callback runs once per token and each time sees the whole generated prefix, which must
    // match the expected greedy ids.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(result.tokens.size(), 3u);
    EXPECT_EQ(result.text, model->tokenizer().decode(result.tokens));
}

TEST_F(Generation, AStopTokenEndsItAtTheNextToken)
{
    std::stop_source stop;
    const GenerationResult result = model->generate(
        prompt,
        [&](std::span<const std::int32_t> generated) {
            // Requested while the second token is reported, the stop takes effect before a third
            // is produced, and the result is marked cancelled.
            if (generated.size() == 2)
                stop.request_stop();
            return GenerationStep::proceed;
        },
        stop.get_token());
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.tokens.size(), 2u);
}

TEST_F(Generation, RespondPreparesTheChatAndDecodesTheAnswer)
{
    const std::vector<ChatMessage> chat = {{ChatRole::system, "S"}, {ChatRole::user, "Zasto je zena otisla?"}};
    const GenerationResult result = model->respond(chat, [](std::span<const std::int32_t> generated) {
        return generated.size() >= 4 ? GenerationStep::stop : GenerationStep::proceed;
    });
    EXPECT_EQ(result.tokens.size(), 4u);
    EXPECT_EQ(result.text, model->tokenizer().decode(result.tokens));
}

TEST_F(Generation, AStopDuringTheChatsTokenizationEndsItAsCancelled)
{
    std::stop_source stop;
    stop.request_stop();
    // The stop is set before respond, so it ends tokenization of this 65,536-byte message before
    // any token is generated.
    const std::vector<ChatMessage> chat = {{ChatRole::user, std::string(1 << 16, 'j')}};
    int calls = 0;
    const GenerationResult result = model->respond(
        chat, [&](std::span<const std::int32_t>) { return ++calls, GenerationStep::proceed; }, stop.get_token());
    // Respond reports the cancelled tokenization in its result instead of throwing as
    // ChatPrompt::encode does.
    EXPECT_TRUE(result.cancelled);
    EXPECT_TRUE(result.tokens.empty());
    EXPECT_EQ(calls, 0);
}

TEST_F(Generation, GenerationEndsAtTheEndOfTheContext)
{
    // max_position_embeddings is 512 in the fixture.
    const GenerationResult result =
        model->generate(prompt, [](std::span<const std::int32_t>) { return GenerationStep::proceed; });
    // Prompt plus kept tokens comes to 513, one more than the 512 positions.
    EXPECT_EQ(prompt.size() + result.tokens.size(), 513u);
}

}  // namespace
}  // namespace tarnovel
