#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "engine/context_model.hpp"
#include "engine/correction_result.hpp"
#include "engine/correction_stage.hpp"
#include "engine/dictionary_corrector.hpp"
#include "engine/layer2_corrector.hpp"
#include "engine/main_executor.hpp"

namespace tarnovel {

// Runs the layers over one text: the dictionary, the context model when there is one, and,
// only while words are still undecided, the language model under a time budget that grows
// with the text's chunks. The model's words are reconciled with the dictionary's decisions.
// Never fails: a model that cannot load, a budget that runs out and a cancellation all give
// the dictionary's result. Built for one correction; used on the main thread.
class CorrectionPipeline final {
public:
    // Sleeps for the duration and then calls `ended`; a stop request ends the sleep early
    // and calls `ended` as well. `ended` may run on any thread.
    using Timer = std::function<void(std::chrono::nanoseconds, std::stop_token, std::function<void()> ended)>;
    // The warning of an exceeded budget: chunk count, characters, elapsed and budget seconds.
    using TimeoutReport = std::function<void(std::size_t chunks, std::size_t characters, double elapsed, double budget)>;

    struct Environment {
        MainExecutor* executor = nullptr;  // where every continuation runs
        Timer timer = sleepingTimer();
        TimeoutReport reportTimeout;       // may be empty
    };

    CorrectionPipeline(std::shared_ptr<DictionaryCorrector> layer1, std::shared_ptr<Layer2Corrector> layer2,
                       std::filesystem::path modelDirectory, std::shared_ptr<ContextModel> contextModel,
                       Environment environment);

    using TextCallback = std::function<void(const std::string& text)>;
    using StageCallback = std::function<void(CorrectionStage)>;
    using Completion = std::function<void(CorrectionResult)>;

    // Corrects `text`. `onLayer1` receives the dictionary's (and context model's) text on every
    // run, `onStage` each language-model stage as it begins; both and `done` are called on the
    // main thread. `done` is called exactly once, directly when the language model is not
    // needed, otherwise from a continuation.
    void correct(std::string text, std::stop_token stop, TextCallback onLayer1, StageCallback onStage,
                 Completion done) const;

    // Seconds the language model may take for a text of `chunks` chunks.
    static double budgetSeconds(std::size_t chunks);

    // A timer on a thread of its own.
    static Timer sleepingTimer();

    const std::filesystem::path& modelDirectory() const { return modelDirectory_; }

private:
    struct Run;
    static void startRace(const std::shared_ptr<Run>& run);
    static void finish(const std::shared_ptr<Run>& run);

    std::shared_ptr<DictionaryCorrector> layer1_;
    std::shared_ptr<Layer2Corrector> layer2_;
    std::filesystem::path modelDirectory_;
    std::shared_ptr<ContextModel> contextModel_;
    Environment environment_;
};

}  // namespace tarnovel
