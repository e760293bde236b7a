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
    explicit FakeStore(fs::path support) : support_(std::move(support)) {}

    std::unique_ptr<Subscription> observe(Observer observer) override {
        observer_ = std::move(observer);
        observer_(state_);
        return std::make_unique<Subscription>();
    }
    std::optional<fs::path> readyDirectory() const override {
        if (!state_.is(ModelState::Kind::ready)) return std::nullopt;
        return support_ / "models" / state_.version();
    }
    fs::path supportDirectory() const override { return support_; }

    void set(ModelState state) {
        state_ = std::move(state);
        if (observer_) observer_(state_);
    }

private:
    fs::path support_;
    ModelState state_;
    Observer observer_;
};

struct NoModel final : Layer2Model {
    std::string generate(std::span<const ChatMessage> chat, const TokenCallback&, std::stop_token) override {
        return chat.back().text;
    }
};

// Counts loads by folder; while `held`, a load waits until it is released or stopped.
class CountingRuntime final : public Layer2Runtime {
public:
    std::shared_ptr<Layer2Model> load(const fs::path& folder, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        folders_.push_back(folder);
        changed_.notify_all();
        changed_.wait(lock, stop, [this] { return !held_; });
        if (stop.stop_requested()) throw std::runtime_error("cancelled");
        return std::make_shared<NoModel>();
    }
    void hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    // Waits (bounded) until `count` loads have started; returns the folders.
    std::vector<fs::path> started(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return folders_.size() >= count; });
        return folders_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<fs::path> folders_;
    bool held_ = false;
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
        fixture::writeDictionary(resources / "dict_ije.sqlite", {{"zena", "žena", 100}});
        AppResources::setDirectory(resources.path());
        fs::create_directories(support / "models" / "r1");
        store = std::make_shared<FakeStore>(support.path());
        runtime = std::make_shared<CountingRuntime>();
        layer2 = std::make_shared<Layer2Corrector>(runtime);
    }
    void TearDown() override { AppResources::clear(); }

    std::unique_ptr<CorrectorRegistry> makeRegistry() {
        CorrectionPipeline::Environment environment;
        environment.executor = &loop;
        return std::make_unique<CorrectorRegistry>(store, environment, layer2);
    }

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
    EXPECT_TRUE(runtime->started(0).empty());

    store->set(ModelState::ready("r1"));
    EXPECT_EQ(runtime->started(1), std::vector<fs::path>{r1});
    ASSERT_TRUE(eventually([&] { return layer2->isLoaded(r1); }));
    store->set(ModelState::ready("r1"));  // a repeat starts nothing

    store->set(ModelState::absent());
    EXPECT_FALSE(layer2->isLoaded(r1));
    store->set(ModelState::ready("r1"));
    EXPECT_EQ(runtime->started(2), (std::vector<fs::path>{r1, r1}));
    EXPECT_TRUE(eventually([&] { return layer2->isLoaded(r1); }));
    EXPECT_EQ(runtime->started(2).size(), 2u);
}

TEST_F(CorrectorRegistryTest, AQuickReadyThenAbsentLeavesNoModelLoaded) {
    auto registry = makeRegistry();
    const fs::path r1 = support / "models" / "r1";
    runtime->hold(true);
    store->set(ModelState::ready("r1"));
    runtime->started(1);
    store->set(ModelState::downloading(1, 10));
    runtime->hold(false);
    // The cancelled load ends without a model, and the next ready state loads anew.
    store->set(ModelState::ready("r1"));
    EXPECT_EQ(runtime->started(2).size(), 2u);
    EXPECT_TRUE(eventually([&] { return layer2->isLoaded(r1); }));
}

TEST_F(CorrectorRegistryTest, PipelinesNeedAnInstalledModelAndShareTheirParts) {
    auto registry = makeRegistry();
    const auto dictionary = registry->corrector(BCSVariant::ijekavica);
    try {
        registry->pipeline(BCSVariant::ijekavica);
        FAIL() << "a pipeline without a model";
    } catch (const CorrectorRegistry::LoadError& error) {
        EXPECT_EQ(error.kind(), CorrectorRegistry::LoadError::Kind::modelNotReady);
    }
    store->set(ModelState::ready("r1"));
    const CorrectionPipeline first = registry->pipeline(BCSVariant::ijekavica);
    EXPECT_EQ(first.modelDirectory(), support / "models" / "r1");
    EXPECT_EQ(registry->corrector(BCSVariant::ijekavica), dictionary);

    try {
        registry->pipeline(BCSVariant::ekavica);
        FAIL() << "no ekavian dictionary was bundled";
    } catch (const CorrectorRegistry::LoadError& error) {
        EXPECT_EQ(error.kind(), CorrectorRegistry::LoadError::Kind::missingResource);
        EXPECT_EQ(error.name(), "dict_eka.sqlite");
    }
}

TEST_F(CorrectorRegistryTest, ADictionaryThatFailsToOpenIsTriedAgain) {
    std::ofstream(resources / "dict_eka.sqlite") << "not a database";
    auto registry = makeRegistry();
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
        fs::remove(resources / "context_model.sqlite");
        c.prepare();
        std::vector<std::string> lines;
        SystemLog::ScopedSink sink([&](std::string_view line) {
            if (line.find("Layer 1.5") != std::string_view::npos) lines.emplace_back(line);
        });
        auto registry = makeRegistry();
        EXPECT_EQ(registry->contextModel() != nullptr, c.present);
        EXPECT_EQ(registry->contextModel() != nullptr, c.present);
        store->set(ModelState::ready("r1"));
        registry->pipeline(BCSVariant::ijekavica);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
        store->set(ModelState::absent());
    }
}

}  // namespace
}  // namespace tarnovel
