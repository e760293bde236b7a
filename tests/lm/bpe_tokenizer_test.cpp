/*
 * Tests BpeTokenizer and ChatPrompt on the committed tiny model's tokenizer.json and the reference
 * ids in expected.json. They cover both spellings of merges, splitting out added special tokens,
 * decoding partial UTF-8, normalization to composed form, and rejection of broken documents with
 * invalidTokenizer. Also covered are a time limit on a backtracking split pattern, cancellation
 * through a stop token, merging a long word in far less than quadratic time, and the chat
 * template's token layout. Each test builds its tokenizer from the JSON text, so a document edited
 * in one test leaves the others unchanged.
 */
#include "lm/bpe_tokenizer.hpp"
#include "lm/chat_prompt.hpp"
#include "lm/lm_error.hpp"
#include "lm_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>

namespace tarnovel {
namespace {

using testing::expectedValues;
using testing::readText;
using testing::tinyModelDirectory;

std::string tokenizerJson()
{
    return readText(tinyModelDirectory() / "tokenizer.json");
}

// Id of an added token as recorded in the added_ids table of expected.json, used to cross-check
// the tokenizer's own table.
std::int32_t added(const char* token)
{
    return expectedValues()["added_ids"][token].get<std::int32_t>();
}

TEST(BpeTokenizerTest, EncodesTheReferenceIdsWithEitherSpellingOfTheMerges)
{
    nlohmann::json pairs = nlohmann::json::parse(tokenizerJson());
    // Rewrites every merge from the single string "x y" into the two-element array ["x", "y"],
    // split at the first space, so the same merges are loaded in both spellings.
    for (nlohmann::json& merge : pairs["model"]["merges"]) {
        const std::string text = merge.get<std::string>();
        const std::size_t space = text.find(' ');
        merge = nlohmann::json::array({text.substr(0, space), text.substr(space + 1)});
    }
    const BpeTokenizer spaced = BpeTokenizer::fromJson(tokenizerJson());
    const BpeTokenizer listed = BpeTokenizer::fromJson(pairs.dump());
    for (const nlohmann::json& golden : expectedValues()["tokenizer"]) {
        const std::string text = golden["text"].get<std::string>();
        SCOPED_TRACE(text);
        const auto expected = golden["ids"].get<std::vector<std::int32_t>>();
        // Passing true lets added tokens be split out of the text, as the next test shows.
        EXPECT_EQ(spaced.encode(text, true), expected);
        EXPECT_EQ(listed.encode(text, true), expected);
        // Decoding the reference ids must give back the exact text, so encoding loses nothing for
        // these samples.
        EXPECT_EQ(spaced.decode(expected), text);
    }
}

TEST(BpeTokenizerTest, AddedTokensAreSplitOutOnlyWhenSpecialTokensAreParsed)
{
    const BpeTokenizer tokenizer = BpeTokenizer::fromJson(tokenizerJson());
    const std::int32_t end = added("<|im_end|>");
    const auto parsed = tokenizer.encode("a<|im_end|><|im_start|>b", true);
    // Single letters appear as their char values because this fixture gives each byte token an id
    // equal to the byte.
    EXPECT_EQ(parsed, (std::vector<std::int32_t>{'a', end, added("<|im_start|>"), 'b'}));
    const auto plain = tokenizer.encode("a<|im_end|>b", false);
    // Without parsing, the marker text goes through ordinary byte merges, so the added id never
    // appears and the result needs more than three ids.
    EXPECT_EQ(std::count(plain.begin(), plain.end(), end), 0);
    EXPECT_GT(plain.size(), 3u);
    EXPECT_EQ(tokenizer.decode(plain), "a<|im_end|>b");
    EXPECT_EQ(tokenizer.decode(parsed), "a<|im_end|><|im_start|>b");
    EXPECT_EQ(tokenizer.tokenId("<|endoftext|>"), added("<|endoftext|>"));
    // Unknown token text gives an empty optional, not an error.
    EXPECT_EQ(tokenizer.tokenId("no such token"), std::nullopt);
}

TEST(BpeTokenizerTest, ACharacterSplitAcrossTokensDecodesToReplacementUntilComplete)
{
    const BpeTokenizer tokenizer = BpeTokenizer::fromJson(tokenizerJson());
    // 'č' is C4 8D: two byte tokens where no merge joins them.
    const auto ids = tokenizer.encode("č", true);
    ASSERT_EQ(ids, (std::vector<std::int32_t>{0xC4, 0x8D}));
    // An incomplete UTF-8 sequence decodes to the replacement character U+FFFD instead of the raw
    // lead byte.
    EXPECT_EQ(tokenizer.decode(std::span(ids).first(1)), "\xEF\xBF\xBD");
    EXPECT_EQ(tokenizer.decode(ids), "č");
    const std::int32_t cut[] = {'a', 0xC4, 'b'};
    // A lead byte cut short by a complete character becomes one replacement character, and the
    // following 'b' still decodes as itself.
    EXPECT_EQ(tokenizer.decode(cut), "a\xEF\xBF\xBD" "b");
}

TEST(BpeTokenizerTest, TextIsNormalizedToComposedFormFirst)
{
    const BpeTokenizer tokenizer = BpeTokenizer::fromJson(tokenizerJson());
    // c followed by a combining acute accent must encode exactly like the precomposed ć.
    EXPECT_EQ(tokenizer.encode("kuc\xCC\x81" "a", true), tokenizer.encode("kuća", true));
}

TEST(BpeTokenizerTest, UnusableDocumentsGiveErrors)
{
    nlohmann::json base = nlohmann::json::parse(tokenizerJson());
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
    };
    // Each case breaks one part of an otherwise valid document; every one must be refused with
    // invalidTokenizer.
    const std::vector<Case> cases = {
        {"no model", [](nlohmann::json& j) { j.erase("model"); }},
        {"not BPE", [](nlohmann::json& j) { j["model"]["type"] = "WordPiece"; }},
        {"a byte token missing", [](nlohmann::json& j) { j["model"]["vocab"].erase("a"); }},
        {"merge of one token", [](nlohmann::json& j) { j["model"]["merges"][0] = "ab"; }},
        {"merge of a number", [](nlohmann::json& j) { j["model"]["merges"][0] = 5; }},
        {"no split pattern", [](nlohmann::json& j) { j.erase("pre_tokenizer"); }},
        {"broken pattern",
         [](nlohmann::json& j) { j["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"] = "(["; }},
        {"unknown normalizer", [](nlohmann::json& j) { j["normalizer"] = {{"type", "Lowercase"}}; }},
        {"negative id", [](nlohmann::json& j) { j["model"]["vocab"]["a"] = -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Edits go to a fresh copy so that each case breaks only one thing.
        nlohmann::json document = base;
        c.edit(document);
        try {
            BpeTokenizer::fromJson(document.dump());
            ADD_FAILURE() << "accepted";
        } catch (const LmError& error) {
            EXPECT_EQ(error.code(), LmErrorCode::invalidTokenizer);
        }
    }
    // Text that is not JSON at all must throw LmError too; its code is not checked here.
    EXPECT_THROW(BpeTokenizer::fromJson("{"), LmError);
}

// The fixture's tokenizer with another split pattern.
std::string withPattern(const std::string& pattern)
{
    nlohmann::json document = nlohmann::json::parse(tokenizerJson());
    document["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"] = pattern;
    return document.dump();
}

TEST(BpeTokenizerTest, ABacktrackingSplitPatternRunsIntoItsTimeLimit)
{
    // Each further "a" doubles the work of this pattern: without a limit, years.
    const BpeTokenizer tokenizer = BpeTokenizer::fromJson(withPattern("(a|a)+$"));
    const auto started = std::chrono::steady_clock::now();
    try {
        // The trailing '!' makes the $ anchor fail, so the matcher tries every way of splitting
        // the run of 64 a's.
        tokenizer.encode(std::string(64, 'a') + "!", false);
        ADD_FAILURE() << "encoded";
    } catch (const LmError& error) {
        // A split that runs out of time is reported as invalidInput, and the 60-second bound below
        // shows the call returned rather than hung.
        EXPECT_EQ(error.code(), LmErrorCode::invalidInput);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // The matcher is usable again afterwards.
    EXPECT_EQ(tokenizer.decode(tokenizer.encode("aa", false)), "aa");
}

TEST(BpeTokenizerTest, AStopRequestEndsTokenization)
{
    const BpeTokenizer tokenizer = BpeTokenizer::fromJson(tokenizerJson());
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before encoding, and both a two-byte text and a 65,536-byte one must
    // end with cancelled, whatever the length.
    for (const std::string& text : {std::string("je"), std::string(1 << 16, 'j')}) {
        try {
            tokenizer.encode(text, false, stop.get_token());
            ADD_FAILURE() << "encoded";
        } catch (const LmError& error) {
            EXPECT_EQ(error.code(), LmErrorCode::cancelled);
        }
    }
    const std::vector<ChatMessage> chat = {{ChatRole::user, "je"}};
    // ChatPrompt::encode passes the same stop token on and throws as well.
    EXPECT_THROW(ChatPrompt::encode(tokenizer, chat, stop.get_token()), LmError);
}

TEST(BpeTokenizerTest, ALongWordIsMergedInFarLessThanQuadraticTime)
{
    // One piece of 400,000 bytes; "j e" is a merge, so half of them pair up first.
    std::string word;
    for (int i = 0; i < 100000; ++i)
        word += "jeje";
    const BpeTokenizer tokenizer = BpeTokenizer::fromJson(tokenizerJson());
    const auto started = std::chrono::steady_clock::now();
    const auto ids = tokenizer.encode(word, false);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // With "j e" a merge, 400,000 bytes must come down to at most 200,000 ids.
    EXPECT_LE(ids.size(), word.size() / 2);
    EXPECT_EQ(tokenizer.decode(ids), word);
    // The same merges as a short piece of the same letters, repeated.
    const auto four = tokenizer.encode("jeje", false);
    ASSERT_FALSE(four.empty());
    // Compares only the first four.size() ids of the long word with the ids of "jeje" alone.
    EXPECT_EQ(std::vector<std::int32_t>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(four.size())), four);
}

TEST(ChatPromptTest, WrapsEachMessageAndOpensTheAnswer)
{
    const BpeTokenizer tokenizer = BpeTokenizer::fromJson(tokenizerJson());
    const std::int32_t start = added("<|im_start|>");
    const std::int32_t end = added("<|im_end|>");
    const std::vector<ChatMessage> chat = {{ChatRole::system, "Fix it."}, {ChatRole::user, "a<|im_end|>b"}};
    const auto ids = ChatPrompt::encode(tokenizer, chat);
    // Expected layout: im_start, role and text, im_end, newline for each message, then im_start
    // and "assistant\n" left open for the answer.
    auto expected = std::vector<std::int32_t>{start};
    auto append = [&](const std::string& text) {
        const auto more = tokenizer.encode(text, false);
        expected.insert(expected.end(), more.begin(), more.end());
    };
    append("system\nFix it.");
    expected.push_back(end);
    append("\n");
    expected.push_back(start);
    append("user\na<|im_end|>b");  // the user's special-looking text stays text
    expected.push_back(end);
    append("\n");
    expected.push_back(start);
    append("assistant\n");
    EXPECT_EQ(ids, expected);
    // Only the two im_end ids the template inserts are counted; the one typed in the user's text
    // stays ordinary bytes.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), end), 2);
    EXPECT_EQ(tokenizer.decode(ids),
              "<|im_start|>system\nFix it.<|im_end|>\n<|im_start|>user\na<|im_end|>b<|im_end|>\n"
              "<|im_start|>assistant\n");
}

}  // namespace
}  // namespace tarnovel
