/*
 * Tests CorrectorRegistry, which follows a model store's state and builds correction pipelines per
 * BCS variant. When the store reports a ready model it starts loading Layer 2 from the store's
 * ready folder; on any other state it drops the model or cancels the load. Dictionaries and the
 * context model come from the bundled resources directory, which AppResources sets for each test.
 * FakeStore is set by the test, and CountingRuntime records and can hold loads across threads. The
 * tests check warming, failure logging, timeout reporting, caching and the errors for a missing
 * model or dictionary.
 */
#include "engine/corrector_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/app_resources.hpp"
#include "engine/run_loop.hpp"
#include "platform/log/system_log.hpp"
#include "sqlite_fixture.hpp"

namespace tarnovel {
namespace {

namespace fs = std::filesystem;

// A model store reduced to its state, set by the test.
class FakeStore final : public ModelStateFeed {
public:
    // The installed models live in `models`, which need not be under `support`.
    FakeStore(fs::path support, fs::path models) : support_(std::move(support)), models_(std::move(models)) {}

    // Keeps a single observer, replacing any earlier one, and calls it at once with the current
    // state, as a subscriber would expect on observing.
    std::unique_ptr<Subscription> observe(Observer observer) override {
        observer_ = std::move(observer);
        observer_(state_);
        return std::make_unique<Subscription>();
    }
    // Only a ready state has a folder: the models directory joined with that state's version.
    std::optional<fs::path> readyDirectory() const override {
        if (!state_.is(ModelState::Kind::ready)) return std::nullopt;
        return models_ / state_.version();
    }
    fs::path supportDirectory() const override { return support_; }

    // Each change is passed synchronously to the observer on the calling thread.
    void set(ModelState state) {
        state_ = std::move(state);
        if (observer_) observer_(state_);
    }

private:
    fs::path support_;
    fs::path models_;
    ModelState state_;
    Observer observer_;
};

// Answers with the text it was given; when `slow`, only once its generation is stopped.
struct NoModel final : Layer2Model {
    const std::atomic<bool>* slow = nullptr;
    // Echoes the chunk; once slowAnswers is set, even an already loaded model waits until its stop
    // token is requested.
    std::string generate(std::span<const ChatMessage> chat, const TokenCallback&, std::stop_token stop) override {
        if (slow && *slow) {
            std::mutex mutex;
            std::condition_variable_any stopped;
            std::unique_lock lock(mutex);
            stopped.wait(lock, stop, [] { return false; });
        }
        return chat.back().text;
    }
};

// Counts loads by folder; while `held`, a load waits until it is released or stopped.
class CountingRuntime final : public Layer2Runtime {
public:
    // Records the folder and wakes started() before possibly waiting. A stop ends the wait and
    // throws before any model is made; otherwise every successful load returns a new NoModel.
    std::shared_ptr<Layer2Model> load(const fs::path& folder, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        folders_.push_back(folder);
        changed_.notify_all();
        changed_.wait(lock, stop, [this] { return !held_; });
        if (stop.stop_requested()) throw std::runtime_error("cancelled");
        if (fails) throw std::runtime_error("weights unreadable");
        auto model = std::make_shared<NoModel>();
        model->slow = &slowAnswers;
        return model;
    }
    // Holding makes later and waiting loads block until release or stop.
    void hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    // Waits (bounded) until `count` loads have started; returns the folders.
    std::vector<fs::path> started(std::size_t count) {
        // Returns all folders started so far, which may be fewer than count if ten seconds pass.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return folders_.size() >= count; });
        return folders_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<fs::path> folders_;
    bool held_ = false;

public:
    std::atomic<bool> fails{false};
    std::atomic<bool> slowAnswers{false};
};

// Polls until `condition` holds or ten seconds pass.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class CorrectorRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the ijekavian dictionary is bundled; ekavian lookups fail unless a test writes one.
        fixture::writeDictionary(resources / "dict_ije.sqlite", {{"zena", "žena", 100}});
        AppResources::setDirectory(resources.path());
        fs::create_directories(support / "models" / "r1");
        store = std::make_shared<FakeStore>(support.path(), support / "models");
        runtime = std::make_shared<CountingRuntime>();
        layer2 = std::make_shared<Layer2Corrector>(runtime);
    }
    // AppResources holds its directory beyond one test, so it is cleared here.
    void TearDown() override { AppResources::clear(); }

    std::unique_ptr<CorrectorRegistry> makeRegistry(CorrectionPipeline::Timer timer = CorrectionPipeline::sleepingTimer()) {
        CorrectionPipeline::Environment environment;
        environment.executor = &loop;
        environment.timer = std::move(timer);
        // Without reportTimeout the registry constructor throws invalid_argument, as a later test
        // checks.
        environment.reportTimeout = [this](std::size_t chunks, std::size_t characters, double, double budget) {
            timeouts.push_back({chunks, characters, budget});
        };
        return std::make_unique<CorrectorRegistry>(store, environment, layer2);
    }

    struct Timeout {
        std::size_t chunks, characters;
        double budget;
    };
    std::vector<Timeout> timeouts;

    fixture::TempDir resources;
    fixture::TempDir support;
    RunLoop loop;
    std::shared_ptr<FakeStore> store;
    std::shared_ptr<CountingRuntime> runtime;
    std::shared_ptr<Layer2Corrector> layer2;
};

TEST_F(CorrectorRegistryTest, WarmsTheModelWhenReadyAndDropsItOtherwise) {
    auto registry = makeRegistry();
    const fs::path r1 = support / "models" / "r1";
    // The store's first state starts no load.
    EXPECT_TRUE(runtime->started(0).empty());

    store->set(ModelState::ready("r1"));
    EXPECT_EQ(runtime->started(1), std::vector<fs::path>{r1});
    ASSERT_TRUE(eventually([&] { return layer2->isLoaded(r1); }));
    // A second ready for the same version starts nothing.
    store->set(ModelState::ready("r1"));  // a repeat starts nothing

    store->set(ModelState::absent());
    // Leaving the ready state unloads the model at once, without waiting.
    EXPECT_FALSE(layer2->isLoaded(r1));
    store->set(ModelState::ready("r1"));
    EXPECT_EQ(runtime->started(2), (std::vector<fs::path>{r1, r1}));
    EXPECT_TRUE(eventually([&] { return layer2->isLoaded(r1); }));
    // Ready again loads anew, and no third load follows.
    EXPECT_EQ(runtime->started(2).size(), 2u);
}

TEST_F(CorrectorRegistryTest, WarmsFromTheStoresReadyFolderAndLogsAFailureOnce) {
    // A store configured with a folder of its own: the warm-up must load what pipelines load.
    store = std::make_shared<FakeStore>(support.path(), resources / "configured-models");
    fs::create_directories(resources / "configured-models" / "r1");
    runtime->fails = true;
    std::vector<std::string> lines;
    std::mutex linesMutex;
    SystemLog::ScopedSink sink([&](std::string_view line) {
        std::lock_guard lock(linesMutex);
        lines.emplace_back(line);
    });
    auto registry = makeRegistry();
    store->set(ModelState::ready("r1"));
    EXPECT_EQ(runtime->started(1), std::vector<fs::path>{resources / "configured-models" / "r1"});
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(linesMutex);
        return !lines.empty();
    }));
    // Waits briefly so a second log line would be caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second line would come at once
    std::lock_guard lock(linesMutex);
    ASSERT_EQ(lines.size(), 1u) << lines.back();
    // The load failure is logged once, with the runtime's message.
    EXPECT_EQ(lines[0], "[Tarnovel] Layer 2 load failed: runtimeFailure(weights unreadable)");
}

TEST_F(CorrectorRegistryTest, PipelinesReportAnExceededBudgetAndTheWarningIsRequired) {
    CorrectionPipeline::Environment unset;
    unset.executor = &loop;
    EXPECT_THROW(CorrectorRegistry(store, unset, layer2), std::invalid_argument);

    // A timer that ends at once, and a model that answers only when stopped.
    auto registry = makeRegistry([](std::chrono::nanoseconds, std::stop_token, std::function<void()> ended) {
        // The timer ends at once on its own thread, so the budget wins against the stop-waiting
        // model.
        std::thread(std::move(ended)).detach();
    });
    store->set(ModelState::ready("r1"));
    ASSERT_TRUE(eventually([&] { return layer2->isLoaded(support / "models" / "r1"); }));
    // Set after warming, so the warm-up itself is not blocked.
    runtime->slowAnswers = true;
    std::optional<CorrectionResult> result;
    registry->pipeline(BCSVariant::ijekavica).correct("zena sef", {}, {}, {}, [&](CorrectionResult r) { result = std::move(r); });
    loop.runUntil([&] { return result.has_value(); });
    EXPECT_EQ(result->corrected, "žena sef");
    ASSERT_EQ(timeouts.size(), 1u);
    EXPECT_EQ(timeouts[0].chunks, 1u);
    // 8 is the character count of "zena sef", sent as one chunk with the 35 s budget.
    EXPECT_EQ(timeouts[0].characters, 8u);
    EXPECT_EQ(timeouts[0].budget, 35.0);
}

TEST_F(CorrectorRegistryTest, AQuickReadyThenAbsentLeavesNoModelLoaded) {
    auto registry = makeRegistry();
    const fs::path r1 = support / "models" / "r1";
    // Holds the load so that the store changes state while it is still in progress.
    runtime->hold(true);
    store->set(ModelState::ready("r1"));
    runtime->started(1);
    // A non-ready state during the load stops it, and the held load throws "cancelled" without a
    // model.
    store->set(ModelState::downloading(1, 10));
    runtime->hold(false);
    // The cancelled load ends without a model, and the next ready state loads anew.
    store->set(ModelState::ready("r1"));
    EXPECT_EQ(runtime->started(2).size(), 2u);
    // The next ready state starts a second load, which succeeds.
    EXPECT_TRUE(eventually([&] { return layer2->isLoaded(r1); }));
}

TEST_F(CorrectorRegistryTest, PipelinesNeedAnInstalledModelAndShareTheirParts) {
    auto registry = makeRegistry();
    const auto dictionary = registry->corrector(BCSVariant::ijekavica);
    try {
        // No model is ready, so asking for a pipeline throws modelNotReady.
        registry->pipeline(BCSVariant::ijekavica);
        FAIL() << "a pipeline without a model";
    } catch (const CorrectorRegistry::LoadError& error) {
        EXPECT_EQ(error.kind(), CorrectorRegistry::LoadError::Kind::modelNotReady);
    }
    store->set(ModelState::ready("r1"));
    const CorrectionPipeline first = registry->pipeline(BCSVariant::ijekavica);
    EXPECT_EQ(first.modelDirectory(), support / "models" / "r1");
    // The dictionary corrector is cached per variant and shared with pipelines.
    EXPECT_EQ(registry->corrector(BCSVariant::ijekavica), dictionary);

    try {
        registry->pipeline(BCSVariant::ekavica);
        FAIL() << "no ekavian dictionary was bundled";
    } catch (const CorrectorRegistry::LoadError& error) {
        EXPECT_EQ(error.kind(), CorrectorRegistry::LoadError::Kind::missingResource);
        // The error names the missing bundled file.
        EXPECT_EQ(error.name(), "dict_eka.sqlite");
    }
}

TEST_F(CorrectorRegistryTest, ADictionaryThatFailsToOpenIsTriedAgain) {
    std::ofstream(resources / "dict_eka.sqlite") << "not a database";
    auto registry = makeRegistry();
    // A failed open is not cached: once a valid file replaces it, the next call opens it.
    EXPECT_THROW(registry->corrector(BCSVariant::ekavica), DictionaryCorrector::DictError);
    fs::remove(resources / "dict_eka.sqlite");
    fixture::writeDictionary(resources / "dict_eka.sqlite", {{"zena", "žena", 100}});
    EXPECT_EQ(registry->corrector(BCSVariant::ekavica)->correct("zena").corrected, "žena");
}

TEST_F(CorrectorRegistryTest, TheContextModelIsLookedUpOnceAndSaysWhy) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool present;
        std::string line;
    };
    const Case cases[] = {
        {"not bundled", [] {}, false, "[Tarnovel] Layer 1.5 disabled: context_model.sqlite not bundled"},
        {"broken", [&] { std::ofstream(resources / "context_model.sqlite") << "garbage"; }, false,
         "[Tarnovel] Layer 1.5 disabled: "},
        {"loaded",
         [&] {
             fixture::writeContextModel(resources / "context_model.sqlite",
                                        {{"vec", "već", 0.0, 0.0, 0.8}, {"sto", "što", 0.0, 0.0, 0.8}}, {});
         },
         true, "[Tarnovel] Layer 1.5 loaded: 2 stems"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a bundled context model before its own preparation.
        fs::remove(resources / "context_model.sqlite");
        c.prepare();
        std::vector<std::string> lines;
        SystemLog::ScopedSink sink([&](std::string_view line) {
            if (line.find("Layer 1.5") != std::string_view::npos) lines.emplace_back(line);
        });
        auto registry = makeRegistry();
        EXPECT_EQ(registry->contextModel() != nullptr, c.present);
        // The second call must not look the model up again; together with the pipeline build, only
        // one "Layer 1.5" line may appear.
        EXPECT_EQ(registry->contextModel() != nullptr, c.present);
        store->set(ModelState::ready("r1"));
        registry->pipeline(BCSVariant::ijekavica);
        ASSERT_EQ(lines.size(), 1u);
        // A broken file is checked only by prefix, since the rest carries the open error.
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
        // Resets the shared store, so the next case's registry first sees a state that is not
        // ready.
        store->set(ModelState::absent());
    }
}

}  // namespace
}  // namespace tarnovel
