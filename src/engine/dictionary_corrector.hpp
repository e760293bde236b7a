#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/bcs_variant.hpp"
#include "engine/correction_result.hpp"
#include "engine/repair_table.hpp"
#include "engine/sqlite_handle.hpp"
#include "engine/token_decision.hpp"

namespace tarnovel {

// Layer 1: decides every token of a text from a read-only frequency dictionary (forms with
// diacritics counted under their stripped spelling), fixed word lists and je/ije repairs.
// One instance per variant, used from the main thread only: the connection has no mutex and
// the one prepared statement is rebound for every lookup.
class DictionaryCorrector final {
public:
    class DictError final : public std::runtime_error {
    public:
        enum class Kind { cannotOpen, prepareFailed };

        static DictError cannotOpen(std::string path, std::string message);
        static DictError prepareFailed(std::string message);

        Kind kind() const { return kind_; }
        const std::string& path() const { return path_; }  // empty for prepareFailed
        const std::string& message() const { return message_; }

    private:
        DictError(Kind kind, std::string path, std::string message, const std::string& description);
        Kind kind_;
        std::string path_;
        std::string message_;
    };

    // Opens `dictionaryPath` read-only and prepares the lookup; throws DictError.
    DictionaryCorrector(BCSVariant variant, const std::filesystem::path& dictionaryPath);
    ~DictionaryCorrector();
    DictionaryCorrector(const DictionaryCorrector&) = delete;
    DictionaryCorrector& operator=(const DictionaryCorrector&) = delete;

    BCSVariant variant() const { return variant_; }

    // The Layer 1 result for `text`; never fails.
    CorrectionResult correct(std::string_view text);

    // Whether the dictionary lists `word` (with or without diacritics) as a form, letter
    // case ignored.
    bool isKnownForm(std::string_view word);

    // Letters only, and a single capital, all capitals, or a capital after the first letter:
    // 'NATO', 'A', 'ZENA', 'iPhone' (not 'Zena', 'a', 'ABC1').
    static bool isAcronymShape(std::string_view word);

    // Resets the decisions that a word's neighbours make literal ('vice versa', 'sto dana',
    // 'Los Angeles', 'cik-cak') to the word as typed, whatever their kind, so neither the
    // context model nor the language model changes them; one decision per token, in order.
    static void applyForcedExceptions(std::vector<TokenDecision>& decisions);

    // Token keys whose most frequent form is taken whatever the ratio.
    static const std::unordered_set<std::string_view>& forcedDominant();
    // Keys forced only when the token is typed in lower case.
    static const std::unordered_set<std::string_view>& forcedDominantLowercaseOnly();

    // How many times the lookup statement has run against the database (SQLite's own
    // counter); memoised lookups do not run it.
    int lookupQueryCount() const;

    // Bounds the lookup memo, which otherwise keeps every spelling met for the corrector's
    // life: once it holds `spellings` entries it starts again empty. For a text of any size,
    // whose vocabulary would grow the memo without end; the decisions stay the same.
    void limitMemo(std::size_t spellings) { memoLimit_ = spellings; }

private:
    struct Row {
        std::string form;  // NFC
        std::int64_t freq;
        bool acronymShaped;  // worked out once, with the memoised row
    };

    // Valid until the next lookup.
    const std::vector<Row>& lookup(const std::string& spelling);
    TokenDecision correctToken(const std::string& token);
    std::optional<std::string> repairJeIje(std::string_view word);
    void loadRepairs();
    std::vector<std::string> spellingsOf(std::string_view word) const;

    BCSVariant variant_;
    SqliteConnection db_;
    SqliteStatement statement_;
    std::unordered_map<std::string, std::vector<Row>> cache_;
    std::size_t memoLimit_ = 0;  // none
    std::vector<Row> uncachedRows_;
    bool lookupErrorLogged_ = false;
    std::optional<RepairTable> repairs_;
    std::filesystem::path dictionaryDirectory_;
};

}  // namespace tarnovel
