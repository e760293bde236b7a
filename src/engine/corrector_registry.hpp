#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/bcs_variant.hpp"
#include "engine/context_model.hpp"
#include "engine/correction_pipeline.hpp"
#include "engine/dictionary_corrector.hpp"
#include "engine/layer2_corrector.hpp"
#include "models/model_state_feed.hpp"

namespace tarnovel {

// Owns the long-lived pieces of the engine and hands out a pipeline for each correction:
// one dictionary per variant (loaded on first use, kept), the context model (looked up
// once), the one language-model corrector, and the model store's state, which it follows:
// the model is loaded in the background whenever a model is ready and dropped whenever the
// state is anything else. Used on the main thread.
class CorrectorRegistry final {
public:
    class LoadError final : public std::runtime_error {
    public:
        enum class Kind { missingResource, modelNotReady };

        static LoadError missingResource(std::string name);
        static LoadError modelNotReady();

        Kind kind() const { return kind_; }
        const std::string& name() const { return name_; }  // the missing file; empty otherwise

    private:
        LoadError(Kind kind, std::string name, const std::string& description);
        Kind kind_;
        std::string name_;
    };

    // Starts following the store's state at once. Every pipeline gets `environment`, whose
    // `reportTimeout` must be set (the application passes the crash-report warning of an
    // exceeded budget, Diagnostics::reportLayer2Timeout); throws std::invalid_argument without it.
    CorrectorRegistry(std::shared_ptr<ModelStateFeed> modelStore, CorrectionPipeline::Environment environment,
                      std::shared_ptr<Layer2Corrector> layer2 = std::make_shared<Layer2Corrector>());
    ~CorrectorRegistry();
    CorrectorRegistry(const CorrectorRegistry&) = delete;
    CorrectorRegistry& operator=(const CorrectorRegistry&) = delete;

    // A pipeline for `variant`; throws modelNotReady without an installed model (before
    // anything else), missingResource, or the dictionary's own DictError.
    CorrectionPipeline pipeline(BCSVariant variant);
    // The variant's dictionary; throws missingResource or DictError. A failure is not kept.
    std::shared_ptr<DictionaryCorrector> corrector(BCSVariant variant);
    // The context model, or none when it is not bundled or cannot be opened; decided once.
    std::shared_ptr<ContextModel> contextModel();

    ModelStateFeed& modelStore() { return *modelStore_; }
    Layer2Corrector& layer2() { return *layer2_; }

private:
    void follow(const ModelState& state);
    void warmLayer2(const std::filesystem::path& directory, const std::string& version);

    std::map<BCSVariant, std::shared_ptr<DictionaryCorrector>> cache_;
    std::shared_ptr<Layer2Corrector> layer2_;
    std::shared_ptr<ModelStateFeed> modelStore_;
    CorrectionPipeline::Environment environment_;
    std::optional<ModelState> lastState_;
    std::optional<std::shared_ptr<ContextModel>> contextModel_;  // none: not yet looked up
    std::unique_ptr<ModelStateFeed::Subscription> modelSubscription_;
};

}  // namespace tarnovel
