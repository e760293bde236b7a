/*
 * Checks the Qwen2 forward pass and model loading against the fixture's expected values and
 * against itself. It compares logits with the reference for exact and integer arithmetic, compares
 * chunked prefill with one-token steps, and compares thread counts. It also checks stop requests
 * and rejection of bad token ids and malformed model folders. StoppedPassTest writes a larger
 * random model to a temporary file, and BrokenModelTest copies the tiny model into a per-test
 * folder that its tests edit. A KvCache's length counts the positions that forward has committed,
 * and most checks read it after a pass.
 */
#include "lm/language_model.hpp"
#include "lm/lm_error.hpp"
#include "lm/model_config.hpp"
#include "lm_fixture.hpp"
#include "random_model.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarnovel {
namespace {

using testing::expectedValues;
using testing::tinyModelDirectory;

// Turns a JSON array from the expected values into token ids; nlohmann throws if an element is not
// an integer.
std::vector<std::int32_t> ids(const nlohmann::json& list)
{
    return list.get<std::vector<std::int32_t>>();
}

// Absolute differences between computed and expected logits, with the spread used to scale
// thresholds so they do not depend on the logits' magnitude.
struct LogitError {
    double worst = 0.0;
    double mean = 0.0;
    double spread = 0.0;  // standard deviation of the expected logits
};

// Walks the expected logits as rows of positions by vocabulary entries, matching each to the next
// value of the flat `logits` in the same row-major order, so `logits` must hold at least as many
// values as the reference.
LogitError compareWithReference(const std::vector<float>& logits)
{
    const auto& expected = expectedValues()["logits"];
    LogitError error;
    double sum = 0.0, squares = 0.0;
    std::size_t n = 0;
    for (std::size_t t = 0; t < expected.size(); ++t)
        for (std::size_t v = 0; v < expected[t].size(); ++v, ++n) {
            const double reference = expected[t][v].get<double>();
            const double difference = std::fabs(logits[n] - reference);
            error.worst = std::max(error.worst, difference);
            error.mean += difference;
            sum += reference;
            squares += reference * reference;
        }
    error.mean /= static_cast<double>(n);
    // Population standard deviation as sqrt(mean of squares − square of mean); for references 1
    // and 3, sum 4 and squares 10 over n 2 give sqrt(5 − 4) = 1.
    error.spread = std::sqrt(squares / static_cast<double>(n) - (sum / n) * (sum / n));
    return error;
}

// Runs the whole prompt through a fresh cache with the last argument true, which returns logits
// for every position; the checks confirm the cache advanced by the prompt length and the result is
// positions × vocabulary.
std::vector<float> allLogits(LanguageModel& model)
{
    const auto prompt = ids(expectedValues()["prompt"]);
    KvCache cache = model.model().newCache();
    std::vector<float> logits = model.model().forward(prompt, cache, model.pool(), true);
    EXPECT_EQ(cache.length, static_cast<int>(prompt.size()));
    EXPECT_EQ(logits.size(), prompt.size() * static_cast<std::size_t>(model.model().config().vocabSize));
    return logits;
}

TEST(Qwen2ModelTest, ExactArithmeticMatchesTheReferenceAtEveryPosition)
{
    const auto model = LanguageModel::load(tinyModelDirectory(), {}, 4);
    // The tolerance here is an absolute 2e-3, much tighter than the spread-relative bounds the
    // integer kernels get below.
    model->model().setExactActivations(true);
    // Float32 against float64 and expected values written with 5 decimals.
    EXPECT_LT(compareWithReference(allLogits(*model)).worst, 2e-3);
}

// The kernels quantize activations to 8 bits per group of 64 before every product (nine
// times on the way through this model), which moves the logits by about 3% of their
// spread; a wrong nibble, scale or bias moves them by far more than that.
TEST(Qwen2ModelTest, IntegerKernelsStayCloseToTheReferenceAtEveryPosition)
{
    const auto model = LanguageModel::load(tinyModelDirectory(), {}, 4);
    // Reuses one loaded model and switches kernels between passes; each pass gets a fresh cache,
    // so the scalar run leaves nothing behind for the next. If best() is scalar, the same check
    // simply runs twice.
    for (const QuantKernels::Isa isa : {QuantKernels::Isa::scalar, QuantKernels::best()}) {
        SCOPED_TRACE(QuantKernels::name(isa));
        model->model().setIsa(isa);
        const LogitError error = compareWithReference(allLogits(*model));
        // For a spread of 2.0, the mean difference must stay below 0.1 and the worst below 0.5.
        EXPECT_LT(error.mean, 0.05 * error.spread);
        EXPECT_LT(error.worst, 0.25 * error.spread);
    }
}

TEST(Qwen2ModelTest, PrefillEqualsPrefillOfAllButOneThenADecodeStep)
{
    const auto model = LanguageModel::load(tinyModelDirectory(), {}, 3);
    const auto prompt = ids(expectedValues()["prompt"]);
    KvCache whole = model->model().newCache();
    // Without the all-positions flag, forward returns only the last position's logits, one
    // vocabulary row.
    const std::vector<float> expected = model->model().forward(prompt, whole, model->pool());

    KvCache stepwise = model->model().newCache();
    // Feeds all but the last token, then the last alone on the same cache; the prompt must hold at
    // least one token for first(size − 1) to be valid.
    model->model().forward(std::span(prompt).first(prompt.size() - 1), stepwise, model->pool());
    const std::vector<float> last = model->model().forward(std::span(prompt).last(1), stepwise, model->pool());
    ASSERT_EQ(last.size(), expected.size());
    for (std::size_t i = 0; i < last.size(); ++i)
        ASSERT_NEAR(last[i], expected[i], 1e-5f) << i;
}

TEST(Qwen2ModelTest, OneThreadAndManyThreadsGiveIdenticalLogits)
{
    const auto prompt = ids(expectedValues()["prompt"]);
    std::vector<float> reference;
    // Loads a separate model for each thread count and compares with exact equality, so the
    // arithmetic must not depend on how work is split. The first count, 1, sets the reference.
    for (const int threads : {1, 2, 5, 8}) {
        const auto model = LanguageModel::load(tinyModelDirectory(), {}, threads);
        KvCache cache = model->model().newCache();
        const std::vector<float> logits = model->model().forward(prompt, cache, model->pool(), true);
        if (reference.empty())
            reference = logits;
        else
            EXPECT_EQ(logits, reference) << threads << " threads";
    }
}

TEST(Qwen2ModelTest, GreedyGenerationFollowsTheReference)
{
    const auto model = LanguageModel::load(tinyModelDirectory());
    const auto prompt = ids(expectedValues()["greedy_prompt"]);
    const auto expected = ids(expectedValues()["greedy_tokens"]);
    // The callback sees the tokens generated so far and asks to stop once there are as many as
    // expected. Stopping this way is not a cancellation, hence the check on `cancelled`.
    const GenerationResult result = model->generate(prompt, [&](std::span<const std::int32_t> generated) {
        return generated.size() < expected.size() ? GenerationStep::proceed : GenerationStep::stop;
    });
    EXPECT_EQ(result.tokens, expected);
    EXPECT_FALSE(result.cancelled);
}

TEST(Qwen2ModelTest, APromptLongerThanAChunkEqualsItsTokensOneStepAtATime)
{
    const auto model = LanguageModel::load(tinyModelDirectory(), {}, 3);
    const int vocab = model->model().config().vocabSize;
    // Two whole chunks and part of a third; every token id the fixture's vocabulary has.
    std::vector<std::int32_t> prompt(static_cast<std::size_t>(2 * Qwen2Model::promptChunk + 21));
    // Token ids step by 37 from 5 modulo the vocabulary: 5, 42, 79 and so on.
    for (std::size_t i = 0; i < prompt.size(); ++i)
        prompt[i] = static_cast<std::int32_t>((i * 37 + 5) % static_cast<std::size_t>(vocab));

    KvCache whole = model->model().newCache();
    const std::vector<float> all = model->model().forward(prompt, whole, model->pool(), true);
    EXPECT_EQ(whole.length, static_cast<int>(prompt.size()));
    KvCache lastOnly = model->model().newCache();
    // The last-position-only pass must equal the tail of the all-positions output exactly, not
    // just nearly.
    const std::vector<float> last = model->model().forward(prompt, lastOnly, model->pool());
    ASSERT_EQ(last.size(), static_cast<std::size_t>(vocab));
    EXPECT_EQ(last, std::vector<float>(all.end() - vocab, all.end()));

    KvCache stepwise = model->model().newCache();
    // One token per call through its own cache; each step's row must match the chunked pass's row
    // for that position within 1e-4.
    for (std::size_t t = 0; t < prompt.size(); ++t) {
        const std::vector<float> step = model->model().forward(std::span(prompt).subspan(t, 1), stepwise, model->pool());
        for (int v = 0; v < vocab; ++v)
            ASSERT_NEAR(step[static_cast<std::size_t>(v)], all[t * static_cast<std::size_t>(vocab) + static_cast<std::size_t>(v)], 1e-4f)
                << "position " << t << ", token " << v;
    }
}

// A model big enough that one pass over a long prompt takes a while on one thread.
class StoppedPassTest : public ::testing::Test {
protected:
    // Sizes are chosen so one pass over a long prompt takes a measurable amount of processor time.
    // The file name carries the process id so concurrent test processes do not collide. It is
    // removed right after the model is built, so no file is left behind even if a test fails.
    // Prompt ids stay below the 1024-token vocabulary.
    void SetUp() override
    {
        config_.hiddenSize = 512, config_.layerCount = 8, config_.headCount = 8, config_.kvHeadCount = 2;
        config_.headDim = 64, config_.intermediateSize = 2048, config_.vocabSize = 1024, config_.maxPositions = 1024;
        config_.quantBits = 4, config_.quantGroupSize = 64;
        const auto path = std::filesystem::temp_directory_path()
                          / ("tarnovel-lm-stop-" + std::to_string(::getpid()) + ".safetensors");
        testing::writeRandomModel(config_, path);
        model_ = std::make_unique<Qwen2Model>(config_, std::make_unique<SafetensorsFile>(path));
        std::filesystem::remove(path);
        prompt_.resize(448);
        for (std::size_t i = 0; i < prompt_.size(); ++i)
            prompt_[i] = static_cast<std::int32_t>((i * 131 + 7) % 1024);
    }

    ModelConfig config_;
    std::unique_ptr<Qwen2Model> model_;
    std::vector<std::int32_t> prompt_;
    // One worker, matching the test's measuring of a single thread's processor time.
    ThreadPool pool_{1};
};

// Seconds of processor time `clock` has counted.
double cpuSeconds(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    // Combines whole seconds and nanoseconds into one double.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Work is measured in processor time of the one thread the pass runs on, which a busy machine
// does not stretch as it does wall-clock time.
TEST_F(StoppedPassTest, AStopRequestEndsAPassWithinALayerAndLeavesTheCacheAsItWas)
{
    KvCache fresh = model_->newCache();
    std::vector<float> expected;
    double whole = 0.0;
    // Runs the baseline pass on a new thread, whose processor clock starts from that thread's
    // start, so the reading at the end is roughly the cost of the whole pass.
    std::thread([&] {
        expected = model_->forward(prompt_, fresh, pool_);
        whole = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    }).join();

    // Asked before the pass: nothing runs.
    std::stop_source before;
    before.request_stop();
    KvCache cache = model_->newCache();
    // A token already stopped gives an empty result and leaves the cache at length 0.
    EXPECT_TRUE(model_->forward(prompt_, cache, pool_, false, before.get_token()).empty());
    EXPECT_EQ(cache.length, 0);

    // Asked a quarter of the way through: the pass does little more work after that.
    std::stop_source during;
    // Starts non-empty so the emptiness check below can only pass if the thread actually assigned
    // the result.
    std::vector<float> stopped{1.0f};
    double spent = 0.0;
    std::thread pass([&] {
        stopped = model_->forward(prompt_, cache, pool_, false, during.get_token());
        spent = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    });
    clockid_t passClock{};
    // Gets the pass thread's processor clock so this thread can watch it while the pass runs.
    ASSERT_EQ(::pthread_getcpuclockid(pass.native_handle(), &passClock), 0);
    // If a whole pass took 2.0 s, the stop is asked at 0.5 s, and the pass must end before 1.0 s
    // of its processor time.
    while (cpuSeconds(passClock) < whole / 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    during.request_stop();
    pass.join();
    EXPECT_TRUE(stopped.empty());
    // The partly run pass commits nothing to the cache.
    EXPECT_EQ(cache.length, 0);
    EXPECT_LT(spent, whole / 2) << "a whole pass took " << whole << " s of processor time";

    // The cache a stopped pass leaves serves the next pass as a fresh one would.
    EXPECT_EQ(model_->forward(prompt_, cache, pool_), expected);
}

TEST(Qwen2ModelTest, TokenIdsOutsideTheVocabularyAreRejected)
{
    const auto model = LanguageModel::load(tinyModelDirectory(), {}, 1);
    KvCache cache = model->model().newCache();
    // vocabSize is one past the highest valid id, so the second token is out of range.
    const std::int32_t bad[] = {1, model->model().config().vocabSize};
    try {
        model->model().forward(bad, cache, model->pool());
        FAIL() << "no error";
    } catch (const LmError& error) {
        EXPECT_EQ(error.code(), LmErrorCode::invalidInput);
    }
    // The bad id is refused before the cache changes.
    EXPECT_EQ(cache.length, 0);
}

// A copy of the tiny model with one file changed.
class BrokenModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Folder names carry the process id and the test's name so tests never share a folder.
        // Leftovers from an earlier run are removed before copying.
        folder_ = std::filesystem::temp_directory_path()
                  / ("tarnovel-lm-broken-" + std::to_string(::getpid()) + "-"
                     + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::copy(tinyModelDirectory(), folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Reads, edits and rewrites the copied config.json, so edits made within one test accumulate
    // across calls.
    void editConfig(const std::function<void(nlohmann::json&)>& edit)
    {
        nlohmann::json config = nlohmann::json::parse(testing::readText(folder_ / "config.json"));
        edit(config);
        std::ofstream(folder_ / "config.json") << config.dump();
    }

    // Returns the code the load throws. If the load succeeds, it records a failure and returns
    // cancelled, a code none of the tests calling it expect.
    LmErrorCode loadError()
    {
        try {
            LanguageModel::load(folder_, {}, 1);
        } catch (const LmError& error) {
            return error.code();
        }
        ADD_FAILURE() << "the model loaded";
        return LmErrorCode::cancelled;
    }

    std::filesystem::path folder_;
};

TEST_F(BrokenModelTest, ShapesThatDisagreeWithTheConfigurationAreRejected)
{
    // The weights keep their own shapes, so the disagreement is reported as invalidWeights, not
    // invalidConfig.
    editConfig([](nlohmann::json& c) { c["intermediate_size"] = 448; });
    EXPECT_EQ(loadError(), LmErrorCode::invalidWeights);
}

TEST_F(BrokenModelTest, QuantizedLayersNeedTheQuantizationSettings)
{
    // These three edits build on each other: the settings are first removed, then put back with an
    // unsupported group size, then with an unsupported bit width.
    editConfig([](nlohmann::json& c) { c.erase("quantization"); });
    EXPECT_EQ(loadError(), LmErrorCode::invalidWeights);
    editConfig([](nlohmann::json& c) { c["quantization"] = {{"group_size", 32}, {"bits", 4}}; });
    EXPECT_EQ(loadError(), LmErrorCode::invalidConfig);
    editConfig([](nlohmann::json& c) { c["quantization"] = {{"group_size", 64}, {"bits", 8}}; });
    EXPECT_EQ(loadError(), LmErrorCode::invalidConfig);
}

TEST_F(BrokenModelTest, InconsistentHeadCountsAreRejected)
{
    editConfig([](nlohmann::json& c) { c["num_key_value_heads"] = 5; });
    EXPECT_EQ(loadError(), LmErrorCode::invalidConfig);
    // 48 heads of 4 over two key-value heads: more per key-value head than attention takes.
    editConfig([](nlohmann::json& c) {
        c["num_attention_heads"] = 96;
        c["num_key_value_heads"] = 2;
    });
    EXPECT_EQ(loadError(), LmErrorCode::invalidConfig);
}

TEST_F(BrokenModelTest, MissingFilesAreReported)
{
    // Moves one file aside at a time and puts it back, so each load misses exactly one file.
    for (const char* file : {"model.safetensors", "tokenizer.json", "config.json"}) {
        SCOPED_TRACE(file);
        std::filesystem::rename(folder_ / file, folder_ / "aside");
        EXPECT_EQ(loadError(), LmErrorCode::fileUnreadable);
        std::filesystem::rename(folder_ / "aside", folder_ / file);
    }
}

TEST_F(BrokenModelTest, LoadingStopsWhenAsked)
{
    std::stop_source stop;
    // A stop already requested before loading makes the load throw cancelled.
    stop.request_stop();
    try {
        LanguageModel::load(folder_, stop.get_token(), 1);
        FAIL() << "the model loaded";
    } catch (const LmError& error) {
        EXPECT_EQ(error.code(), LmErrorCode::cancelled);
    }
}

// The error a load gives, with its text.
std::pair<LmErrorCode, std::string> loadFailure(const std::filesystem::path& folder)
{
    try {
        LanguageModel::load(folder, {}, 1);
    } catch (const LmError& error) {
        return {error.code(), error.what()};
    }
    return {LmErrorCode::cancelled, "the model loaded"};
}

// Builds `depth` opening brackets followed by as many closing ones, e.g. nested(2) is "[[]]".
std::string nested(std::size_t depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(BrokenModelTest, HostileJsonFilesAreRefusedWithTheFilesName)
{
    const std::string tokenizer = testing::readText(folder_ / "tokenizer.json");
    struct Case {
        const char* file;
        std::string text;
        LmErrorCode code;
        const char* says;
    };
    // In the generation_config cases, the object holding eos_token_id is a level too. nested(65)
    // makes 66 levels and is refused, while nested(63) below makes 64 and is read. The size cases
    // are 2 MiB of spaces for config.json and 49 MiB for tokenizer.json.
    const std::vector<Case> cases = {
        {"config.json", R"({"hidden_size":64,"x":)" + nested(100000) + "}", LmErrorCode::invalidConfig, "nested"},
        {"tokenizer.json",
         tokenizer.substr(0, tokenizer.rfind('}')) + R"(,"pre_tokenizer":{"type":"Sequence","pretokenizers":[{"x":)"
             + nested(100000) + "}]}}",
         LmErrorCode::invalidTokenizer, "nested"},
        {"tokenizer_config.json", R"({"eos_token":)" + nested(100000) + "}", LmErrorCode::invalidConfig, "nested"},
        {"generation_config.json", R"({"eos_token_id":)" + nested(65) + "}", LmErrorCode::invalidConfig, "nested"},
        {"config.json", "{" + std::string(2 << 20, ' ') + "}", LmErrorCode::invalidConfig, "larger"},
        {"tokenizer.json", std::string(49 << 20, '['), LmErrorCode::invalidTokenizer, "larger"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.says);
        // Files the copy lacked, such as an optional config, are removed afterwards rather than
        // restored, so each case starts from the original folder.
        const bool existed = std::filesystem::exists(folder_ / c.file);
        const std::string original = testing::readText(folder_ / c.file);
        // The tokenizer case cuts the text at its last closing brace and appends a pre_tokenizer
        // key there, so the deep nesting sits inside the real tokenizer document.
        std::ofstream(folder_ / c.file, std::ios::binary | std::ios::trunc) << c.text;
        const auto [code, text] = loadFailure(folder_);
        EXPECT_EQ(code, c.code);
        EXPECT_NE(text.find(c.file), std::string::npos) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        if (existed)
            std::ofstream(folder_ / c.file, std::ios::binary | std::ios::trunc) << original;
        else
            std::filesystem::remove(folder_ / c.file);
    }
    // Sixty-four levels are still read.
    std::ofstream(folder_ / "generation_config.json") << R"({"eos_token_id":)" + nested(63) + "}";
    EXPECT_NO_THROW(LanguageModel::load(folder_, {}, 1));
}

TEST(ModelConfigTest, SizesBeyondTheFamilysAreRefusedByName)
{
    // Each case overwrites some fields of the tiny model's config, and parse must refuse the
    // result with the offending field's name in the message.
    const nlohmann::json base = nlohmann::json::parse(testing::readText(tinyModelDirectory() / "config.json"));
    struct Case {
        nlohmann::json change;
        const char* named;
    };
    // 4294967296 × 64 is 2^38, beyond 32 bits. The product cases multiply to 2^20 × 16384 = 2^34
    // and 131072 × 16384 = 2^31, so the sizes are refused through their products.
    const std::vector<Case> cases = {
        {{{"num_attention_heads", 65536}, {"num_key_value_heads", 65536}, {"head_dim", 65536}}, "num_attention_heads"},
        {{{"head_dim", 65536}}, "head_dim"},
        {{{"hidden_size", 1 << 30}}, "hidden_size"},
        {{{"hidden_size", 4294967296LL * 64}}, "hidden_size"},
        {{{"num_hidden_layers", 100000}}, "num_hidden_layers"},
        {{{"intermediate_size", 1 << 30}}, "intermediate_size"},
        {{{"max_position_embeddings", 1 << 30}}, "max_position_embeddings"},
        {{{"vocab_size", 1 << 20}, {"hidden_size", 16384}, {"num_attention_heads", 128}}, "vocab_size × hidden_size"},
        {{{"intermediate_size", 131072}, {"hidden_size", 16384}, {"num_attention_heads", 128}},
         "intermediate_size × hidden_size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change.dump());
        nlohmann::json config = base;
        config.update(c.change);
        try {
            ModelConfig::parse(config.dump());
            ADD_FAILURE() << "accepted";
        } catch (const LmError& error) {
            EXPECT_EQ(error.code(), LmErrorCode::invalidConfig);
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
    }
}

TEST_F(BrokenModelTest, TokenIdsBeyondTheDeclaredVocabularyAreRefused)
{
    nlohmann::json tokenizer = nlohmann::json::parse(testing::readText(folder_ / "tokenizer.json"));
    // An added token with id 320, which the test expects to lie past the model's vocab_size.
    tokenizer["added_tokens"].push_back({{"id", 320}, {"content", "<|beyond|>"}, {"special", true}});
    std::ofstream(folder_ / "tokenizer.json", std::ios::trunc) << tokenizer.dump();
    const auto [code, text] = loadFailure(folder_);
    EXPECT_EQ(code, LmErrorCode::invalidTokenizer);
    EXPECT_NE(text.find("vocab_size"), std::string::npos) << text;
    // An id of 2^24 is refused while the document is read, before anything is sized by it.
    tokenizer["added_tokens"].back()["id"] = 1 << 24;
    // Parsing the tokenizer alone, with no config, still refuses an id of 16777216.
    EXPECT_THROW(BpeTokenizer::fromJson(tokenizer.dump()), LmError);
}

}  // namespace
}  // namespace tarnovel
