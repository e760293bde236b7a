/*
 * Tests CorrectionPipeline, which runs the Layer 1 dictionary and the optional context model
 * first, and hands words still ambiguous to a Layer 2 model only when some remain. The Layer 2 run
 * races a timer budget, and the result is delivered through the executor. Fakes stand in for the
 * model, the runtime that loads it and the timer, and a RunLoop plays the main loop that run()
 * drives until the completion arrives. The tests check which stages are reported, when the model
 * is loaded, logging and timeout reports, cancellation, that late answers are dropped, and the
 * budget formula.
 */
#include "engine/correction_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "engine/run_loop.hpp"
#include "platform/log/system_log.hpp"
#include "sqlite_fixture.hpp"

namespace tarnovel {
namespace {

using Stage = CorrectionStage;

// A model that answers each chunk through `answer`, or, when `holdUntilStopped`, waits
// until its generation is stopped and answers nothing useful.
struct FakeModel final : Layer2Model {
    // Maps the last chat message's text, the chunk, to the model's answer.
    std::function<std::string(const std::string&)> answer;
    bool holdUntilStopped = false;
    // Optional counter of generate calls, used to tell when generation has begun.
    std::atomic<int>* generations = nullptr;
    // Set: the model ignores its stop and works until this is true.
    std::atomic<bool>* busyUntil = nullptr;

    // The checks run in order: the count comes first, then the busy mode ignoring the stop, then
    // the hold mode that waits for it, and otherwise a plain answer.
    std::string generate(std::span<const ChatMessage> chat, const TokenCallback&, std::stop_token stop) override {
        if (generations) ++*generations;
        if (busyUntil) {
            while (!*busyUntil) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return answer(chat.back().text);
        }
        if (holdUntilStopped) {
            std::mutex mutex;
            std::condition_variable_any stopped;
            std::unique_lock lock(mutex);
            // The predicate is never true, so this wait returns only once the stop token is
            // requested.
            stopped.wait(lock, stop, [] { return false; });
            return "";
        }
        return answer(chat.back().text);
    }
};

struct FakeRuntime final : Layer2Runtime {
    // Every load returns this one instance, so a test may set its fields after SetUp and before
    // the run.
    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
    std::atomic<int> loads{0};
    bool fails = false;
    // Counts each load, including failing ones, before it throws.
    std::shared_ptr<Layer2Model> load(const std::filesystem::path&, std::stop_token) override {
        ++loads;
        if (fails) throw std::runtime_error("weights unreadable");
        return model;
    }
};

// A timer that ends at once, or never unless stopped; it records what it was asked.
struct FakeTimer {
    bool firesAtOnce = false;
    std::chrono::nanoseconds requested{0};
    std::atomic<bool> ended{false};

    CorrectionPipeline::Timer timer() {
        // Records the requested budget and finishes on a detached thread, so the call returns at
        // once and done runs off the loop's thread.
        return [this](std::chrono::nanoseconds duration, std::stop_token stop, std::function<void()> done) {
            requested = duration;
            std::thread([this, stop, done = std::move(done)] {
                if (!firesAtOnce) {
                    std::mutex mutex;
                    std::condition_variable_any wake;
                    std::unique_lock lock(mutex);
                    // Waits until the pipeline stops the timer; without a stop this thread never
                    // ends.
                    wake.wait(lock, stop, [] { return false; });
                }
                // Set whether the timer fired or was stopped, so tests can check the pipeline
                // ended it.
                ended = true;
                done();
            }).detach();
        };
    }
};

class CorrectionPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // "zena" and "je" have single forms, while "sef" has two forms with equal counts and stays
        // ambiguous. The model folder exists, so loading is attempted.
        fixture::writeDictionary(dir / "dict.sqlite", {
                                                          {"zena", "žena", 1000},
                                                          {"je", "je", 5000},
                                                          {"sef", "šef", 100},
                                                          {"sef", "sef", 100},
                                                      });
        std::filesystem::create_directory(dir / "model");
        layer1 = std::make_shared<DictionaryCorrector>(BCSVariant::ijekavica, dir / "dict.sqlite");
        runtime = std::make_shared<FakeRuntime>();
        // Only the exact chunk "zena je sef" is corrected; any other chunk is echoed back.
        runtime->model->answer = [](const std::string& chunk) {
            return chunk == "zena je sef" ? std::string("žena je šef") : chunk;
        };
        // Shared by every pipeline built in a test, so a model loaded by one run is reused by the
        // next.
        layer2 = std::make_shared<Layer2Corrector>(runtime);
    }

    CorrectionPipeline pipeline(const std::filesystem::path& modelDirectory,
                                std::shared_ptr<ContextModel> contextModel = nullptr) {
        CorrectionPipeline::Environment environment;
        environment.executor = &loop;
        environment.timer = timer.timer();
        // Stores the four reported values as doubles in one array: chunks, characters, elapsed
        // seconds and budget.
        environment.reportTimeout = [this](std::size_t chunks, std::size_t chars, double elapsed, double budget) {
            reports.push_back({static_cast<double>(chunks), static_cast<double>(chars), elapsed, budget});
        };
        return CorrectionPipeline(layer1, layer2, modelDirectory, std::move(contextModel), environment);
    }

    // Runs one correction to its end and returns its result.
    CorrectionResult run(const CorrectionPipeline& p, const std::string& text, std::stop_token stop = {},
                         const std::function<void(Stage)>& alsoOnStage = {}) {
        std::optional<CorrectionResult> result;
        int completions = 0;
        // Arguments are text, stop token, a callback with Layer 1's corrected text, a per-stage
        // callback and the completion callback.
        p.correct(
            text, stop, [this](const std::string& t) { layer1Texts.push_back(t); },
            [&](Stage s) {
                stages.push_back(s);
                if (alsoOnStage) alsoOnStage(s);
            },
            [&](CorrectionResult r) {
                ++completions;
                result = std::move(r);
            });
        // The completion comes through the executor, so nothing arrives unless the loop runs.
        loop.runUntil([&] { return result.has_value(); });
        // A run must complete exactly once, even when the timer, the model and cancellation race.
        EXPECT_EQ(completions, 1);
        return *result;
    }

    fixture::TempDir dir;
    RunLoop loop;
    FakeTimer timer;
    std::shared_ptr<DictionaryCorrector> layer1;
    std::shared_ptr<FakeRuntime> runtime;
    std::shared_ptr<Layer2Corrector> layer2;
    std::vector<std::string> layer1Texts;
    std::vector<Stage> stages;
    std::vector<std::array<double, 4>> reports;
};

TEST_F(CorrectionPipelineTest, DecidedTextsNeverReachTheModel) {
    // Both texts are fully decided by Layer 1: "zena je" gives three decisions (two words and the
    // space), and the empty text gives none.
    for (const std::string text : {"zena je", ""}) {
        SCOPED_TRACE(text);
        layer1Texts.clear();
        const CorrectionResult result = run(pipeline(dir / "model"), text);
        EXPECT_EQ(result.corrected, text.empty() ? "" : "žena je");
        EXPECT_EQ(result.decisions.size(), text.empty() ? 0u : 3u);
        EXPECT_EQ(layer1Texts, std::vector<std::string>{result.corrected});
    }
    // No stage is reported and nothing is loaded when no word is ambiguous.
    EXPECT_TRUE(stages.empty());
    EXPECT_EQ(runtime->loads, 0);
}

TEST_F(CorrectionPipelineTest, WordsTheContextModelDecidesNeverReachTheModel) {
    // "sef" is ambiguous in the dictionary (100 against 100); the context model settles it.
    fixture::writeContextModel(dir / "context.sqlite",
                               {{"sef", "šef", 0.0, 0.0, 0.9}, {"sef", "sef", -5.0, 0.0, 0.9}}, {});
    const auto context = std::make_shared<ContextModel>(dir / "context.sqlite");
    const CorrectionResult result = run(pipeline(dir / "model", context), "zena je sef");
    EXPECT_EQ(result.corrected, "žena je šef");
    // Index 4 is "sef": zena, space, je, space, sef.
    EXPECT_EQ(result.decisions[4], (TokenDecision{"sef", "šef", TokenDecision::Kind::deterministic}));
    // The Layer 1 callback already reports the context model's choice.
    EXPECT_EQ(layer1Texts, std::vector<std::string>{"žena je šef"});
    EXPECT_TRUE(stages.empty());
    EXPECT_EQ(runtime->loads, 0);
}

TEST_F(CorrectionPipelineTest, TheDictionarysContextExceptionsHoldOverTheOtherLayers) {
    // "cak" is ambiguous here; the context model and the language model would both write "čak".
    fixture::writeDictionary(dir / "cak.sqlite", {{"cak", "čak", 100}, {"cak", "cak", 50}, {"cik", "cik", 10}});
    layer1 = std::make_shared<DictionaryCorrector>(BCSVariant::ijekavica, dir / "cak.sqlite");
    fixture::writeContextModel(dir / "context.sqlite",
                               {{"cak", "čak", 0.0, 0.0, 0.9}, {"cak", "cak", -5.0, 0.0, 0.9}}, {});
    // The model would rewrite both "cak" words if it were asked.
    runtime->model->answer = [](const std::string&) { return std::string("čak cik-čak"); };
    const CorrectionResult result =
        run(pipeline(dir / "model", std::make_shared<ContextModel>(dir / "context.sqlite")), "cak cik-cak");
    // The standalone "cak" becomes "čak", but the "cak" in "cik-cak" (index 4 after cak, space,
    // cik and the hyphen) stays as typed with kind unchanged.
    EXPECT_EQ(result.corrected, "čak cik-cak");
    EXPECT_EQ(result.decisions[4], (TokenDecision{"cak", "cak", TokenDecision::Kind::unchanged}));
}

TEST_F(CorrectionPipelineTest, LoadsTheModelWhenNeededAndTakesItsUndecidedWords) {
    // The first run must load the model, so warmingUp precedes correcting, and the Layer 1
    // callback shows "sef" still undecided.
    const CorrectionResult first = run(pipeline(dir / "model"), "zena je sef");
    EXPECT_EQ(first.corrected, "žena je šef");
    EXPECT_EQ(stages, (std::vector<Stage>{Stage::warmingUp, Stage::correcting}));
    EXPECT_EQ(layer1Texts, std::vector<std::string>{"žena je sef"});
    // The model's "šef" enters the corrected text, but the decision keeps its ambiguous kind.
    EXPECT_EQ(first.decisions[4].kind, TokenDecision::Kind::ambiguous);

    // Loaded now: only the correcting stage.
    stages.clear();
    // A new pipeline on the same layer2 finds the model loaded: there is no warmingUp and no
    // second load.
    EXPECT_EQ(run(pipeline(dir / "model"), "zena je sef").corrected, "žena je šef");
    EXPECT_EQ(stages, std::vector<Stage>{Stage::correcting});
    EXPECT_EQ(runtime->loads, 1);
    // One chunk gives the budget of budgetSeconds(1), 35 s.
    EXPECT_EQ(timer.requested, std::chrono::nanoseconds(35'000'000'000));
}

TEST_F(CorrectionPipelineTest, AWordInCapitalsStaysAsTypedOnceTheModelRuns) {
    runtime->model->answer = [](const std::string& chunk) { return chunk; };
    // With every word decided, "ŽENA" comes from the dictionary alone; once the echoing model
    // runs, its answer leaves "ZENA" as typed.
    EXPECT_EQ(run(pipeline(dir / "model"), "ZENA je").corrected, "ŽENA je");
    EXPECT_EQ(run(pipeline(dir / "model"), "ZENA je sef").corrected, "ZENA je sef");
}

TEST_F(CorrectionPipelineTest, AModelThatCannotLoadGivesTheDictionaryResultAndOneLogLine) {
    struct Case {
        const char* name;
        const char* folder;
        bool runtimeFails;
        int loads;
    };
    // A missing folder fails before the runtime is asked, so there are no loads, while a failing
    // runtime is called once.
    for (const Case c : {Case{"missing folder", "no-such-model", false, 0}, Case{"runtime fails", "model", true, 1}}) {
        SCOPED_TRACE(c.name);
        runtime->fails = c.runtimeFails;
        runtime->loads = 0;
        stages.clear();
        std::vector<std::string> lines;
        SystemLog::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
        const CorrectionResult result = run(pipeline(dir / c.folder), "zena je sef");
        EXPECT_EQ(result.corrected, "žena je sef");
        EXPECT_EQ(stages, std::vector<Stage>{Stage::warmingUp});
        // Exactly one log line per failure, with the fixed prefix; the result falls back to Layer
        // 1's text.
        ASSERT_EQ(lines.size(), 1u) << lines.back();
        EXPECT_EQ(lines[0].rfind("[Tarnovel] Layer 2 unavailable: ", 0), 0u) << lines[0];
        EXPECT_EQ(runtime->loads, c.loads);
    }
}

TEST_F(CorrectionPipelineTest, AnExceededBudgetIsLoggedReportedAndGivesTheDictionaryResult) {
    timer.firesAtOnce = true;
    runtime->model->holdUntilStopped = true;
    std::vector<std::string> lines;
    SystemLog::ScopedSink sink([&](std::string_view line) {
        if (line.find("budget") != std::string_view::npos) lines.emplace_back(line);
    });
    const CorrectionResult result = run(pipeline(dir / "model"), "zena je sef");
    EXPECT_EQ(result.corrected, "žena je sef");
    ASSERT_EQ(lines.size(), 1u);
    // The line gives the chunk count, the elapsed time with one decimal and the budget.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[Tarnovel\] Layer 2 exceeded its budget: 1 chunks, \d+\.\ds of 35\.0s)")))
        << lines[0];
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0][0], 1);
    // 11 is the character count of "zena je sef", the single chunk.
    EXPECT_EQ(reports[0][1], 11);
    EXPECT_EQ(reports[0][3], 35.0);
    // When the budget wins, the pipeline finishes the timer, whose thread set ended.
    EXPECT_TRUE(timer.ended);
}

TEST_F(CorrectionPipelineTest, TheBudgetAnswersWhileTheModelIsStillBusyAndItsLateResultIsDropped) {
    timer.firesAtOnce = true;
    std::atomic<bool> released{false};
    std::atomic<int> generations{0};
    runtime->model->busyUntil = &released;
    runtime->model->generations = &generations;
    const CorrectionPipeline p = pipeline(dir / "model");
    std::vector<CorrectionResult> results;
    // No stage or Layer 1 callbacks are passed; only the completion is recorded.
    p.correct("zena je sef", {}, {}, {}, [&](CorrectionResult r) { results.push_back(std::move(r)); });
    loop.runUntil([&] { return !results.empty(); });
    ASSERT_EQ(results.size(), 1u);
    // The budget answer arrives while the model still ignores its stop.
    EXPECT_EQ(results[0].corrected, "žena je sef");
    EXPECT_EQ(reports.size(), 1u);
    // The model ends later; its "šef" never reaches anyone.
    released = true;
    // Gives the released model time to return and post any late result before the loop is drained.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    bool drained = false;
    // The posted marker runs after whatever was queued before it, so anything the model posted has
    // been handled by then.
    loop.post([&] { drained = true; });
    loop.runUntil([&] { return drained; });
    // One generation only, and still one result: the late "šef" is dropped.
    EXPECT_EQ(generations, 1);
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(CorrectionPipelineTest, CancellationDuringTheRaceEndsBothChildren) {
    runtime->model->holdUntilStopped = true;
    std::stop_source cancel;
    std::atomic<int> generations{0};
    runtime->model->generations = &generations;
    // Cancel once the model is generating.
    const CorrectionResult result = run(pipeline(dir / "model"), "zena je sef", cancel.get_token(), [&](Stage s) {
        if (s != Stage::correcting) return;
        std::thread([&] {
            while (generations == 0) std::this_thread::yield();
            cancel.request_stop();
        }).detach();
    });
    // Cancellation gives the Layer 1 result, ends the timer, and is not reported as a timeout.
    EXPECT_EQ(result.corrected, "žena je sef");
    EXPECT_TRUE(timer.ended);
    EXPECT_TRUE(reports.empty());
}

TEST_F(CorrectionPipelineTest, CancellationWhileLoadingSkipsTheModel) {
    std::stop_source cancel;
    const CorrectionResult result = run(pipeline(dir / "model"), "zena je sef", cancel.get_token(), [&](Stage s) {
        // Stopping during warm-up skips the correcting stage and the model.
        if (s == Stage::warmingUp) cancel.request_stop();
    });
    EXPECT_EQ(result.corrected, "žena je sef");
    EXPECT_EQ(stages, std::vector<Stage>{Stage::warmingUp});
}

TEST_F(CorrectionPipelineTest, ACallbackKeptAfterItWasCalledHoldsNothingOfTheRun) {
    // A timer (or the model) may keep its callback after calling it. The run must not live
    // on through it: it would then be released on that thread, after the main loop may be gone.
    runtime->model->holdUntilStopped = true;
    std::vector<std::function<void()>> kept;
    {
        CorrectionPipeline::Environment environment;
        environment.executor = &loop;
        environment.timer = [&kept](std::chrono::nanoseconds, std::stop_token, std::function<void()> ended) {
            ended();
            kept.push_back(std::move(ended));
        };
        const CorrectionPipeline p(layer1, layer2, dir / "model", nullptr, environment);
        EXPECT_EQ(run(p, "zena je sef").corrected, "žena je sef");
    }
    bool drained = false;
    loop.post([&] { drained = true; });
    loop.runUntil([&] { return drained; });
    ASSERT_EQ(kept.size(), 1u);
    // 1 means only the fixture still holds layer1: neither the finished run nor the kept timer
    // callback retains it.
    EXPECT_EQ(layer1.use_count(), 1);
}

TEST(CorrectionPipelineBudget, GrowsWithTheChunks) {
    // 35 s covers up to one chunk, and each further chunk adds 15 s: ten chunks give 35 + 9·15 =
    // 170.
    const std::pair<std::size_t, double> cases[] = {{0, 35.0}, {1, 35.0}, {2, 50.0}, {3, 65.0}, {10, 170.0}};
    for (const auto& [chunks, seconds] : cases) EXPECT_EQ(CorrectionPipeline::budgetSeconds(chunks), seconds) << chunks;
}

}  // namespace
}  // namespace tarnovel
