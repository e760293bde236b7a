/*
 * Hands out correction pipelines and the long-lived pieces they share, and keeps the one
 * language-model corrector in step with the model store. The constructor subscribes to the store,
 * whose states reach follow: a new ready state starts a background load from the store's ready
 * folder, and any other state unloads. Dictionaries are built on first request per variant and
 * cached, and the context model is looked up once.
 */
#include "engine/corrector_registry.hpp"

#include <stdexcept>
#include <utility>

#include "engine/app_resources.hpp"
#include "platform/log/system_log.hpp"

namespace tarnovel {

CorrectorRegistry::LoadError::LoadError(Kind kind, std::string name, const std::string& description)
    : std::runtime_error(description), kind_(kind), name_(std::move(name)) {}

CorrectorRegistry::LoadError CorrectorRegistry::LoadError::missingResource(std::string name) {
    // The message carries the file's name, as in missingResource(dict_x.sqlite).
    const std::string description = "missingResource(" + name + ")";
    return LoadError(Kind::missingResource, std::move(name), description);
}

CorrectorRegistry::LoadError CorrectorRegistry::LoadError::modelNotReady() {
    // No file is involved, so name() stays empty.
    return LoadError(Kind::modelNotReady, {}, "modelNotReady");
}

// The check runs before the subscription, so a constructor that throws never leaves an observer
// registered.
CorrectorRegistry::CorrectorRegistry(std::shared_ptr<ModelStateFeed> modelStore,
                                     CorrectionPipeline::Environment environment,
                                     std::shared_ptr<Layer2Corrector> layer2)
    : layer2_(std::move(layer2)), modelStore_(std::move(modelStore)), environment_(std::move(environment)) {
    // A budget that runs out must reach crash reporting; an unset warning would drop it silently.
    if (!environment_.reportTimeout)
        throw std::invalid_argument("CorrectorRegistry needs the warning of an exceeded budget");
    // The subscription is ended in the destructor, so the observer never outlives `this`.
    modelSubscription_ = modelStore_->observe([this](const ModelState& state) { follow(state); });
}

CorrectorRegistry::~CorrectorRegistry() { modelSubscription_.reset(); }

void CorrectorRegistry::follow(const ModelState& state) {
    // A repeated identical state is dropped, so the same ready state starts no second load.
    if (lastState_ && *lastState_ == state) return;
    lastState_ = state;
    // A ready state for which the store gives no folder does nothing.
    if (state.is(ModelState::Kind::ready)) {
        // The store's own folder, which the pipelines load from too, so they join this load.
        if (const std::optional<std::filesystem::path> ready = modelStore_->readyDirectory())
            warmLayer2(*ready, state.version());
    } else {
        // Issued from the main thread in the order of the states, like the warm-up, so a quick
        // ready -> absent never leaves a load running and absent -> ready keeps the new one.
        layer2_->unload();
    }
}

void CorrectorRegistry::warmLayer2(const std::filesystem::path& directory, const std::string& version) {
    // The version is copied into the callback, which only logs and may report after this call
    // returns.
    layer2_->load(directory, [version](const std::optional<Layer2Corrector::LoadError>& error) {
        if (error) {
            SystemLog::write("[Tarnovel] Layer 2 load failed: %s", error->what());
        } else {
            SystemLog::write("[Tarnovel] Layer 2 loaded: %s", version.c_str());
        }
    });
}

std::shared_ptr<DictionaryCorrector> CorrectorRegistry::corrector(BCSVariant variant) {
    if (auto cached = cache_.find(variant); cached != cache_.end()) return cached->second;
    const std::string name = "dict_" + std::string(BCSVariants::rawValue(variant));
    const std::optional<std::filesystem::path> path = AppResources::path(name, "sqlite");
    // Both this throw and a DictError from the constructor below leave the cache untouched, so the
    // next request tries again.
    if (!path) throw LoadError::missingResource(name + ".sqlite");
    auto dictionary = std::make_shared<DictionaryCorrector>(variant, *path);
    cache_.emplace(variant, dictionary);
    return dictionary;
}

std::shared_ptr<ContextModel> CorrectorRegistry::contextModel() {
    if (contextModel_) return *contextModel_;
    // Marking the lookup done before trying means a missing or unopenable model is not retried:
    // later calls return the stored null.
    contextModel_ = std::shared_ptr<ContextModel>();
    const std::optional<std::filesystem::path> path = AppResources::path("context_model", "sqlite");
    if (!path) {
        SystemLog::write("[Tarnovel] Layer 1.5 disabled: context_model.sqlite not bundled");
        return nullptr;
    }
    try {
        contextModel_ = std::make_shared<ContextModel>(*path);
    } catch (const ContextModel::ModelError& error) {
        SystemLog::write("[Tarnovel] Layer 1.5 disabled: %s", error.what());
        return nullptr;
    }
    SystemLog::write("[Tarnovel] Layer 1.5 loaded: %d stems", static_cast<int>((*contextModel_)->stemCount()));
    return *contextModel_;
}

CorrectionPipeline CorrectorRegistry::pipeline(BCSVariant variant) {
    // Checked first, so without an installed model neither a dictionary nor the context model is
    // loaded.
    const std::optional<std::filesystem::path> ready = modelStore_->readyDirectory();
    if (!ready) throw LoadError::modelNotReady();
    std::shared_ptr<DictionaryCorrector> dictionary = corrector(variant);
    // Every pipeline shares layer2_ and the cached dictionary, and gets its own copy of the
    // environment.
    return CorrectionPipeline(std::move(dictionary), layer2_, *ready, contextModel(), environment_);
}

}  // namespace tarnovel
