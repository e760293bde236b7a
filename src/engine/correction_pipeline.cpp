#include "engine/correction_pipeline.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "engine/layer2_chunker.hpp"
#include "engine/model_reconciliation.hpp"
#include "engine/unicode_text.hpp"
#include "platform/log/system_log.hpp"

namespace tarnovel {
namespace {

constexpr int kChunkBudget = 400;

bool needsModel(const CorrectionResult& result) {
    return std::any_of(result.decisions.begin(), result.decisions.end(), [](const TokenDecision& d) {
        return d.kind == TokenDecision::Kind::ambiguous || d.kind == TokenDecision::Kind::outOfVocab;
    });
}

}  // namespace

// Everything one run needs after its synchronous start; continuations hold it.
struct CorrectionPipeline::Run {
    std::shared_ptr<DictionaryCorrector> layer1;
    std::shared_ptr<Layer2Corrector> layer2;
    std::filesystem::path modelDirectory;
    Environment environment;
    std::string text;
    CorrectionResult layer1Result;
    std::stop_token stop;
    StageCallback onStage;
    Completion done;

    // The race, touched only on the main thread.
    std::stop_source modelStop;
    std::stop_source timerStop;
    std::optional<std::stop_callback<std::function<void()>>> cancelRace;
    bool modelEnded = false;
    bool timerEnded = false;
    std::optional<std::optional<std::string>> firstResult;  // the model's text, or none for the timer
    bool answered = false;
    std::size_t chunks = 0;
    double budget = 0;
    std::chrono::steady_clock::time_point start;

    void stage(CorrectionStage s) const {
        if (onStage) onStage(s);
    }
};

CorrectionPipeline::CorrectionPipeline(std::shared_ptr<DictionaryCorrector> layer1,
                                       std::shared_ptr<Layer2Corrector> layer2, std::filesystem::path modelDirectory,
                                       std::shared_ptr<ContextModel> contextModel, Environment environment)
    : layer1_(std::move(layer1)),
      layer2_(std::move(layer2)),
      modelDirectory_(std::move(modelDirectory)),
      contextModel_(std::move(contextModel)),
      environment_(std::move(environment)) {}

double CorrectionPipeline::budgetSeconds(std::size_t chunks) {
    return static_cast<double>(std::max<std::size_t>(1, chunks)) * 15.0 + 20.0;
}

CorrectionPipeline::Timer CorrectionPipeline::sleepingTimer() {
    return [](std::chrono::nanoseconds duration, std::stop_token stop, std::function<void()> ended) {
        std::thread([duration, stop = std::move(stop), ended = std::move(ended)] {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, duration, [] { return false; });
            ended();
        }).detach();
    };
}

void CorrectionPipeline::correct(std::string text, std::stop_token stop, TextCallback onLayer1,
                                 StageCallback onStage, Completion done) const {
    CorrectionResult result = layer1_->correct(text);
    if (contextModel_) result = contextModel_->apply(result);
    if (onLayer1) onLayer1(result.corrected);
    if (!needsModel(result)) {
        done(std::move(result));
        return;
    }

    // The run's references travel through the model's threads; whichever is dropped last,
    // the run itself (and the corrector it holds) is released on the main thread.
    MainExecutor* executor = environment_.executor;
    std::shared_ptr<Run> run(new Run, [executor](Run* finished) { executor->post([finished] { delete finished; }); });
    run->layer1 = layer1_;
    run->layer2 = layer2_;
    run->modelDirectory = modelDirectory_;
    run->environment = environment_;
    run->text = std::move(text);
    run->layer1Result = std::move(result);
    run->stop = std::move(stop);
    run->onStage = std::move(onStage);
    run->done = std::move(done);

    if (run->layer2->isLoaded(run->modelDirectory)) {
        if (run->stop.stop_requested()) {
            run->done(run->layer1Result);
            return;
        }
        run->stage(CorrectionStage::correcting);
        startRace(run);
        return;
    }

    run->stage(CorrectionStage::warmingUp);
    // Each callback handed out moves its reference into the task it posts, so the thread that
    // called it, which may keep the callback for a while, holds no part of the run.
    run->layer2->load(run->modelDirectory, [executor, run](const std::optional<Layer2Corrector::LoadError>& error) mutable {
        executor->post([run = std::move(run), error] {
            if (error) {
                SystemLog::write("[Tarnovel] Layer 2 unavailable: %s", error->what());
                run->done(run->layer1Result);
                return;
            }
            if (run->stop.stop_requested()) {
                run->done(run->layer1Result);
                return;
            }
            run->stage(CorrectionStage::correcting);
            startRace(run);
        });
    });
}

void CorrectionPipeline::startRace(const std::shared_ptr<Run>& run) {
    run->chunks = Layer2Chunker::chunkLines(run->text, kChunkBudget).size();
    run->budget = budgetSeconds(run->chunks);
    run->start = std::chrono::steady_clock::now();

    // A cancellation of the whole run ends both children early.
    run->cancelRace.emplace(run->stop, std::function<void()>([model = run->modelStop, timer = run->timerStop]() mutable {
        model.request_stop();
        timer.request_stop();
    }));

    MainExecutor* executor = run->environment.executor;
    run->layer2->correct(run->text, run->modelStop.get_token(), [executor, run = run](std::string corrected) mutable {
        executor->post([run = std::move(run), corrected = std::move(corrected)]() mutable {
            run->modelEnded = true;
            if (!run->firstResult) {
                run->firstResult = std::optional<std::string>(std::move(corrected));
                run->timerStop.request_stop();
            }
            finish(run);
        });
    });
    const auto nanoseconds = std::chrono::nanoseconds(static_cast<std::int64_t>(run->budget * 1e9));
    run->environment.timer(nanoseconds, run->timerStop.get_token(), [executor, run = run]() mutable {
        executor->post([run = std::move(run)] {
            run->timerEnded = true;
            if (!run->firstResult) {
                run->firstResult = std::optional<std::string>();
                run->modelStop.request_stop();
            }
            finish(run);
        });
    });
}

// Answers once both children have ended, or as soon as the timer has ended first: a model
// still busy (in a long tokenization, say) then ends in the background, its result dropped.
void CorrectionPipeline::finish(const std::shared_ptr<Run>& run) {
    if (run->answered) return;
    const bool timerFirst = run->timerEnded && run->firstResult && !*run->firstResult;
    if (!timerFirst && (!run->modelEnded || !run->timerEnded)) return;
    run->answered = true;
    run->cancelRace.reset();

    CorrectionResult result = run->layer1Result;
    const std::optional<std::string>& modelText = *run->firstResult;
    if (run->stop.stop_requested()) {
        // Cancelled: the dictionary's result as it stands.
    } else if (!modelText) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - run->start).count();
        SystemLog::write("[Tarnovel] Layer 2 exceeded its budget: %d chunks, %.1fs of %.1fs",
                         static_cast<int>(run->chunks), elapsed, run->budget);
        if (run->environment.reportTimeout) {
            run->environment.reportTimeout(run->chunks, UnicodeText::characterCount(run->text), elapsed, run->budget);
        }
    } else {
        DictionaryCorrector& layer1 = *run->layer1;
        result = ModelReconciliation::reconcile(run->layer1Result, *modelText,
                                                [&layer1](std::string_view word) { return layer1.isKnownForm(word); });
    }
    // A model still busy holds the run until it ends: the run keeps nothing it no longer needs.
    Completion done = std::move(run->done);
    run->layer1.reset();
    run->onStage = {};
    done(std::move(result));
}

}  // namespace tarnovel
