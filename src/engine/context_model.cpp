/*
 * Reads the priors and acceptance thresholds of the enabled stems from a read-only SQLite model at
 * construction. Each stem's feature weights are fetched on first use and cached for the model's
 * lifetime. apply collects the word tokens of a result with their keys. For each ambiguous word
 * whose key is a known stem, it builds a window of neighbours, turns it into features and scores
 * every form of the stem. The winning form is written back, in the typed letter case, only when
 * its softmax probability reaches the stem's threshold.
 */
#include "engine/context_model.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "engine/bcs_tokenizer.hpp"
#include "engine/case_preserver.hpp"
#include "engine/token_key.hpp"
#include "engine/unicode_text.hpp"

namespace tarnovel {
namespace {

// Only enabled rows are read. A stem that appears in several rows keeps one prior per form, and
// the last row read sets its threshold.
constexpr const char* kMetaQuery =
    "SELECT stem, form, logprior, log_default, threshold\n"
    "FROM meta WHERE enabled = 1";
constexpr const char* kWeightsQuery = "SELECT form, feature, logp FROM weights WHERE stem = ?";

// A stem without a threshold is never accepted: no probability reaches it.
constexpr double kUnreachableThreshold = 1.1;
// Neighbours up to five word tokens away give bag features; those up to two away also give
// positional ones.
constexpr int kContextRadius = 5;
constexpr int kPositionalRadius = 2;

std::optional<std::string> columnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (text == nullptr) return std::nullopt;
    const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    // Text from the database is brought to NFC, so canonically equal spellings land on the same
    // map key.
    return UnicodeText::nfc(std::string_view(text, length));
}

}  // namespace

ContextModel::ModelError::ModelError(std::string path, std::string message, const std::string& description)
    : std::runtime_error(description), path_(std::move(path)), message_(std::move(message)) {}

ContextModel::ModelError ContextModel::ModelError::cannotOpen(std::string path, std::string message) {
    const std::string description = "cannotOpen(path: \"" + path + "\", message: \"" + message + "\")";
    return ModelError(std::move(path), std::move(message), description);
}

ContextModel::ContextModel(const std::filesystem::path& path) {
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &handle, kReadOnlyOpenFlags, nullptr);
    // Taken by the wrapper before the error check, because sqlite3_open_v2 can hand back a handle
    // even when it fails, and the error message is read from that handle.
    SqliteConnection connection(handle);
    if (rc != SQLITE_OK) {
        throw ModelError::cannotOpen(path.string(), handle != nullptr ? sqlite3_errmsg(handle) : "unknown");
    }
    if (!connection) throw ModelError::cannotOpen(path.string(), "null handle");
    db_ = std::move(connection);
    loadMeta(path);
}

ContextModel::~ContextModel() = default;

void ContextModel::loadMeta(const std::filesystem::path& path) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), kMetaQuery, -1, &raw, nullptr) != SQLITE_OK) {
        // Not a model file: an empty model would silently switch the layer off.
        std::string message = sqlite3_errmsg(db_.get());
        // sqlite3_finalize accepts the null statement that a failed prepare leaves behind.
        sqlite3_finalize(raw);
        throw ModelError::cannotOpen(path.string(), std::move(message));
    }
    SqliteStatement statement(raw);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        std::optional<std::string> stem = columnText(statement.get(), 0);
        std::optional<std::string> form = columnText(statement.get(), 1);
        // Rows with a NULL stem or form are skipped, not stored.
        if (!stem || !form) continue;
        meta_[*stem][*form] = Prior{sqlite3_column_double(statement.get(), 2), sqlite3_column_double(statement.get(), 3)};
        threshold_[*stem] = sqlite3_column_double(statement.get(), 4);
    }
    if (rc != SQLITE_DONE) {
        // A half-read model would report itself loaded with stems missing.
        throw ModelError::cannotOpen(path.string(), sqlite3_errmsg(db_.get()));
    }
}

const ContextModel::Weights& ContextModel::weightsFor(const std::string& stem) {
    // Every stem is cached after its first query, even with an empty map when the query fails or
    // finds nothing. The database is therefore read at most once per stem, and weightsQueries_
    // counts those reads. The returned reference stays valid across later inserts, because
    // rehashing an unordered_map does not move its elements.
    if (const auto found = weights_.find(stem); found != weights_.end()) return found->second;
    Weights weights;
    ++weightsQueries_;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), kWeightsQuery, -1, &raw, nullptr) == SQLITE_OK) {
        SqliteStatement statement(raw);
        sqlite3_bind_text(statement.get(), 1, stem.data(), static_cast<int>(stem.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(statement.get()) == SQLITE_ROW) {
            std::optional<std::string> form = columnText(statement.get(), 0);
            std::optional<std::string> feature = columnText(statement.get(), 1);
            if (!form || !feature) continue;
            // A repeated (feature, form) row overwrites the earlier weight.
            weights[*feature][*form] = sqlite3_column_double(statement.get(), 2);
        }
    } else {
        sqlite3_finalize(raw);
    }
    return weights_.emplace(stem, std::move(weights)).first->second;
}

ContextModel::Context ContextModel::context(const std::vector<std::string>& keys, std::size_t at) {
    Context result;
    if (at >= keys.size()) return result;
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(at);
    const std::ptrdiff_t from = std::max<std::ptrdiff_t>(0, i - kContextRadius);
    // For at = 2 among 10 keys, from = 0 and to = 7, which gives offsets -2, -1 and 1 through 5.
    const std::ptrdiff_t to = std::min<std::ptrdiff_t>(i + kContextRadius, static_cast<std::ptrdiff_t>(keys.size()) - 1);
    for (std::ptrdiff_t k = from; k <= to; ++k) {
        if (k == i) continue;
        result.push_back(ContextWord{static_cast<int>(k - i), keys[static_cast<std::size_t>(k)]});
    }
    return result;
}

std::vector<std::string> ContextModel::featurize(const Context& context) {
    std::vector<std::string> features;
    features.reserve(context.size() * 2);
    for (const ContextWord& neighbour : context) {
        const int distance = std::abs(neighbour.offset);
        // A neighbour at offset -1 with key "ja" gives "p-1=ja" and "b=ja"; one at +4 gives only
        // "b=ja". A word that appears twice in the window adds its bag feature twice.
        if (distance <= kPositionalRadius) {
            features.push_back("p" + std::to_string(neighbour.offset) + "=" + neighbour.word);
        }
        if (distance <= kContextRadius) features.push_back("b=" + neighbour.word);
    }
    return features;
}

std::optional<ContextModel::Prediction> ContextModel::predict(const std::string& stem, const Context& context) {
    const auto entry = meta_.find(stem);
    if (entry == meta_.end() || entry->second.empty()) return std::nullopt;
    const Weights& weights = weightsFor(stem);
    const std::vector<std::string> features = featurize(context);

    std::vector<std::pair<const std::string*, double>> scores;
    scores.reserve(entry->second.size());
    for (const auto& [form, prior] : entry->second) {
        double score = prior.logPrior;
        for (const std::string& feature : features) {
            // A feature with no weight for this form adds the form's logDefault, so every form is
            // scored over the same features.
            double weight = prior.logDefault;
            if (const auto byFeature = weights.find(feature); byFeature != weights.end()) {
                if (const auto byForm = byFeature->second.find(form); byForm != byFeature->second.end()) {
                    weight = byForm->second;
                }
            }
            score += weight;
        }
        scores.emplace_back(&form, score);
    }

    // The maximum is subtracted before exp, so the largest term is exactly 1 and cannot overflow.
    // For example, scores -2 and -3 give terms 1 and 0.368, so p is about 0.731. front() is safe
    // because a stem with no forms returned above.
    double m = scores.front().second;
    for (const auto& scored : scores) m = std::max(m, scored.second);
    double sum = 0.0;
    const std::string* best = nullptr;
    double bestT = 0.0;
    for (const auto& [form, score] : scores) {
        const double t = std::exp(score - m);
        sum += t;
        if (best == nullptr || t > bestT) {
            best = form;
            bestT = t;
        }
    }
    // The negated comparison also rejects a NaN sum, which infinite scores would produce.
    if (!(sum > 0.0)) return std::nullopt;
    return Prediction{*best, bestT / sum};
}

CorrectionResult ContextModel::apply(const CorrectionResult& result) {
    std::vector<std::size_t> words;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < result.decisions.size(); ++i) {
        const std::string& token = result.decisions[i].original;
        // Only word tokens take part. Spaces and punctuation are neither decided here nor counted
        // as neighbours, so offsets are measured in word tokens.
        if (!BCSTokenizer::isWord(token)) continue;
        words.push_back(i);
        keys.push_back(TokenKey::of(token));
    }
    if (words.empty()) return result;

    std::optional<std::vector<TokenDecision>> changed;
    for (std::size_t j = 0; j < words.size(); ++j) {
        const TokenDecision& decision = result.decisions[words[j]];
        // Decisions other than ambiguous ones are left alone, and an unknown stem is skipped
        // before any weight query.
        if (decision.kind != TokenDecision::Kind::ambiguous || meta_.count(keys[j]) == 0) continue;
        const std::optional<Prediction> prediction = predict(keys[j], context(keys, j));
        if (!prediction) continue;
        const auto threshold = threshold_.find(keys[j]);
        const double needed = threshold != threshold_.end() ? threshold->second : kUnreachableThreshold;
        // A stem with no threshold needs 1.1, which no probability reaches. The negated test also
        // skips a NaN p.
        if (!(prediction->p >= needed)) continue;

        std::string output = CasePreserver::apply(decision.original, prediction->form);
        TokenDecision::Kind kind = TokenDecision::Kind::deterministic;
        // Canonically equal output means the model chose the spelling that was typed.
        if (UnicodeText::canonicallyEqual(output, decision.original)) {
            // The typed spelling was right: keep its bytes.
            output = decision.original;
            kind = TokenDecision::Kind::unchanged;
        }
        // Copied only on the first accepted change, so a pass that accepts nothing allocates
        // nothing.
        if (!changed) changed = result.decisions;
        (*changed)[words[j]] = TokenDecision{decision.original, std::move(output), kind};
    }
    if (!changed) return result;

    CorrectionResult updated;
    updated.original = result.original;
    updated.decisions = std::move(*changed);
    // corrected is rebuilt by joining every decision's output in order, so untouched tokens keep
    // their existing output.
    for (const TokenDecision& decision : updated.decisions) updated.corrected += decision.output;
    return updated;
}

}  // namespace tarnovel
