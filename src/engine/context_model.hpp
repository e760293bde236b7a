#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/correction_result.hpp"
#include "engine/sqlite_handle.hpp"

namespace tarnovel {

// Layer 1.5: a log-linear classifier over the neighbouring words that re-decides the words
// Layer 1 left ambiguous. Read-only database, used from the main thread only.
class ContextModel final {
public:
    class ModelError final : public std::runtime_error {
    public:
        enum class Kind { cannotOpen };

        static ModelError cannotOpen(std::string path, std::string message);

        Kind kind() const { return Kind::cannotOpen; }
        const std::string& path() const { return path_; }
        const std::string& message() const { return message_; }

    private:
        ModelError(std::string path, std::string message, const std::string& description);
        std::string path_;
        std::string message_;
    };

    // A neighbour of the word being decided: its distance in word tokens (negative before)
    // and its token key.
    struct ContextWord {
        int offset;
        std::string word;
        friend bool operator==(const ContextWord&, const ContextWord&) = default;
    };
    using Context = std::vector<ContextWord>;

    struct Prediction {
        std::string form;
        double p;
    };

    // Opens the model and reads its enabled stems; throws ModelError, also when the stems
    // cannot be read (not a model file).
    explicit ContextModel(const std::filesystem::path& path);
    ~ContextModel();
    ContextModel(const ContextModel&) = delete;
    ContextModel& operator=(const ContextModel&) = delete;

    std::size_t stemCount() const { return meta_.size(); }

    // `result` with its ambiguous words re-decided where the model is confident enough;
    // the very same result when nothing is accepted. Never fails.
    CorrectionResult apply(const CorrectionResult& result);

    // The best form of `stem` in `context` and its probability; none for an unknown stem.
    std::optional<Prediction> predict(const std::string& stem, const Context& context);

    // Up to five words on each side of keys[at], nearest last on the left, nearest first
    // on the right.
    static Context context(const std::vector<std::string>& keys, std::size_t at);
    // Positional features ("p-1=ja") for offsets up to 2, bag features ("b=ja") up to 5.
    static std::vector<std::string> featurize(const Context& context);

    // How many times the weights of a stem were read from the database.
    int weightsQueryCount() const { return weightsQueries_; }

private:
    struct Prior {
        double logPrior;
        double logDefault;
    };
    // feature -> form -> logp
    using Weights = std::unordered_map<std::string, std::unordered_map<std::string, double>>;

    void loadMeta(const std::filesystem::path& path);
    const Weights& weightsFor(const std::string& stem);

    SqliteConnection db_;
    // stem -> form (NFC, in code-point order, which settles equal scores) -> prior
    std::unordered_map<std::string, std::map<std::string, Prior>> meta_;
    std::unordered_map<std::string, double> threshold_;
    std::unordered_map<std::string, Weights> weights_;
    int weightsQueries_ = 0;
};

}  // namespace tarnovel
