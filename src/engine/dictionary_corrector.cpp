/*
 * Corrects BCS text word by word against a read-only SQLite dictionary of diacritic forms and
 * their frequencies. correct tokenizes the text, keeps words inside verbatim spans as typed, sends
 * every other token through correctToken, then applies the context exceptions and concatenates the
 * outputs. correctToken looks up each of the word's spellings through lookup, which memoizes rows
 * per spelling, sums frequencies per form, filters zero-frequency and acronym forms, and decides
 * by a dominance ratio, falling back to the je/ije repair table when nothing remains. isKnownForm
 * answers from the same lookups.
 */
#include "engine/dictionary_corrector.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <system_error>

#include "engine/app_resources.hpp"
#include "engine/bcs_tokenizer.hpp"
#include "engine/case_preserver.hpp"
#include "engine/diacritic_mapper.hpp"
#include "engine/token_key.hpp"
#include "engine/unicode_text.hpp"
#include "engine/verbatim_spans.hpp"
#include "platform/log/system_log.hpp"

namespace tarnovel {
namespace {

// Several entries can share a diacritic form, so their frequencies are summed per form; the single
// placeholder is the spelling bound in lookup.
constexpr const char* kLookupQuery =
    "SELECT diacritic_form, SUM(frequency) AS total_freq\n"
    "FROM entries\n"
    "WHERE stripped_form = ?\n"
    "GROUP BY diacritic_form\n"
    "ORDER BY total_freq DESC";

// The top form must be at least this many times as frequent as the runner-up: 150 against 3 gives
// 50 and passes, 120 against 3 gives 40 and leaves the word ambiguous.
constexpr double kDominanceRatio = 50.0;

using KeySet = std::unordered_set<std::string_view>;

// Keys that, following sto, keep it as typed in applyForcedExceptions.
const KeySet& stoLiteralNext() {
    static const KeySet keys{"dana",       "godina", "grama", "hiljada", "kilometara", "maraka",
                             "metara",     "pedeset", "posto", "puta",    "tisuca"};
    return keys;
}

// Keys that, preceding sto, keep it as typed.
const KeySet& stoLiteralPrev() {
    static const KeySet keys{"okrugli", "pregovaracki", "radni", "svedski", "zadnjih"};
    return keys;
}

// Keys that, preceding cak, keep it as typed.
const KeySet& cakZigzagPrev() {
    static const KeySet keys{"cik", "zig"};
    return keys;
}

// Matched as prefixes of the next key, so "angeles" matches "angel".
constexpr std::array<std::string_view, 6> kLosPlaceNext{"angel", "andjel", "rosales", "santos", "alamos", "blancos"};

// True when lowercasing changes nothing: "kuca" counts as lowercase, "Kuca" does not.
bool isTypedLowercase(std::string_view token) {
    return UnicodeText::canonicallyEqual(UnicodeText::lowercased(token), token);
}

// Clamps instead of wrapping, using the GCC and Clang builtin: on overflow the sign of b picks the
// bound, so a total near the maximum stays at the maximum.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

// A word whose chosen spelling equals the typed one keeps the typed bytes.
TokenDecision decided(const std::string& token, std::string output) {
    // Canonical equality treats composed and decomposed spellings alike, so typed bytes in either
    // form survive as unchanged.
    if (UnicodeText::canonicallyEqual(output, token)) return TokenDecision{token, token, TokenDecision::Kind::unchanged};
    return TokenDecision{token, std::move(output), TokenDecision::Kind::deterministic};
}

std::string describe(DictionaryCorrector::DictError::Kind kind, const std::string& path, const std::string& message) {
    if (kind == DictionaryCorrector::DictError::Kind::cannotOpen) {
        return "cannotOpen(path: \"" + path + "\", message: \"" + message + "\")";
    }
    return "prepareFailed(message: \"" + message + "\")";
}

}  // namespace

DictionaryCorrector::DictError::DictError(Kind kind, std::string path, std::string message,
                                          const std::string& description)
    : std::runtime_error(description), kind_(kind), path_(std::move(path)), message_(std::move(message)) {}

DictionaryCorrector::DictError DictionaryCorrector::DictError::cannotOpen(std::string path, std::string message) {
    const std::string description = describe(Kind::cannotOpen, path, message);
    return DictError(Kind::cannotOpen, std::move(path), std::move(message), description);
}

DictionaryCorrector::DictError DictionaryCorrector::DictError::prepareFailed(std::string message) {
    const std::string description = describe(Kind::prepareFailed, {}, message);
    return DictError(Kind::prepareFailed, {}, std::move(message), description);
}

// Keys whose most frequent form is taken without the dominance check, unless the typed word is
// acronym-shaped.
const std::unordered_set<std::string_view>& DictionaryCorrector::forcedDominant() {
    static const KeySet keys{
        "bas",      "bicima",    "boze",     "brace",    "ces",      "cestica",    "cestice",   "cime",
        "cin",      "cina",      "cine",     "cini",     "cinom",    "cinu",       "drazi",     "druzi",
        "dusi",     "duzi",      "duzina",   "duzine",   "duzinom",  "duzinu",     "feste",     "gaca",
        "ispusta",  "jamce",     "jamci",    "kazete",   "koce",     "koci",       "kolaca",    "kuci",
        "laze",     "lazi",      "leci",     "lisca",    "losa",     "losom",      "losu",      "muza",
        "muzem",    "navuci",    "necem",    "oci",      "odreci",   "palaca",     "pecat",     "peci",
        "picka",    "picku",     "placem",   "plast",    "pobacaj",  "podrsci",    "podrska",   "podrsku",
        "pokaze",   "pokazi",    "pokazu",   "pokusaj",  "pokusaju", "pokusala",   "pokusali",  "pokusalo",
        "pokusam",  "pokusamo",  "pokusao",  "pokusat",  "pokusate", "pokusati",   "pomaze",    "postar",
        "povlaci",  "prednjaci", "prepusta", "prepusteni", "pusi",   "pustaju",    "pustali",   "pustam",
        "pustati",  "sipak",     "sipke",    "sire",     "siri",     "sirila",     "sirili",    "sirim",
        "sirio",    "siriti",    "slazu",    "spinat",   "stap",     "steci",      "sto",       "teci",
        "trazi",    "trosku",    "tuce",     "ukucana",  "ukucani",  "usiju",      "uzi",       "vazi",
        "visak",    "vise",      "viska",    "viskom",   "vlascu",   "vrsi",       "zamisljeno", "zazivi",
        "zelja",    "zeljan",    "zelje",    "zelju",    "zena",     "zenom",      "zenska",    "zenske",
        "zenski",   "zenskih",   "zenskim",  "zensko",   "zenskog",  "zenskom",    "zensku",    "zenu",
        "zidov",
    };
    return keys;
}

const std::unordered_set<std::string_view>& DictionaryCorrector::forcedDominantLowercaseOnly() {
    // Forced only when typed in lowercase, so a capitalized "Los" still goes through the ratio.
    static const KeySet keys{"los"};
    return keys;
}

DictionaryCorrector::DictionaryCorrector(BCSVariant variant, const std::filesystem::path& dictionaryPath)
    : variant_(variant), dictionaryDirectory_(dictionaryPath.parent_path()) {
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(dictionaryPath.c_str(), &handle, kReadOnlyOpenFlags, nullptr);
    // Wrapped at once so the handle, which SQLite may return even when opening fails, is closed on
    // every throw below; the error text comes from that handle when there is one.
    SqliteConnection connection(handle);
    if (rc != SQLITE_OK) {
        throw DictError::cannotOpen(dictionaryPath.string(), handle != nullptr ? sqlite3_errmsg(handle) : "unknown");
    }
    if (!connection) throw DictError::cannotOpen(dictionaryPath.string(), "null handle");

    sqlite3_stmt* statement = nullptr;
    // On failure the statement is finalized, which does nothing if SQLite left it null, and the
    // throw closes the connection through its wrapper.
    if (sqlite3_prepare_v2(connection.get(), kLookupQuery, -1, &statement, nullptr) != SQLITE_OK) {
        std::string message = sqlite3_errmsg(connection.get());
        sqlite3_finalize(statement);
        throw DictError::prepareFailed(std::move(message));  // the connection closes once, here
    }
    // The members take ownership only after opening and preparing have both succeeded.
    statement_.reset(statement);
    db_ = std::move(connection);
}

DictionaryCorrector::~DictionaryCorrector() {
    statement_.reset();  // finalize before the connection closes
    db_.reset();
}

int DictionaryCorrector::lookupQueryCount() const {
    // Counts the statement's runs; a memoized lookup runs no query and adds nothing.
    return sqlite3_stmt_status(statement_.get(), SQLITE_STMTSTATUS_RUN, 0);
}

// The returned reference points into the memo or into uncachedRows_ and holds only until the next
// call, which may clear the memo or overwrite those rows.
const std::vector<DictionaryCorrector::Row>& DictionaryCorrector::lookup(const std::string& spelling) {
    if (const auto found = cache_.find(spelling); found != cache_.end()) return found->second;

    sqlite3_stmt* statement = statement_.get();
    // Reset and cleared before binding so nothing of the previous run carries over;
    // SQLITE_TRANSIENT makes SQLite copy the spelling.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    sqlite3_bind_text(statement, 1, spelling.data(), static_cast<int>(spelling.size()), SQLITE_TRANSIENT);

    std::vector<Row> rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* form = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // A NULL form is skipped rather than stored as an empty spelling.
        if (form == nullptr) continue;
        const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, 0));
        // Forms are kept in NFC and their acronym shape is judged on that form, so later
        // comparisons and the sort work on composed text.
        std::string normalized = UnicodeText::nfc(std::string_view(form, length));
        const bool acronym = isAcronymShape(normalized);
        rows.push_back(Row{std::move(normalized), sqlite3_column_int64(statement, 1), acronym});
    }
    // Resetting here also ends the read transaction and counts the run.
    sqlite3_reset(statement);

    if (rc != SQLITE_DONE) {
        // An error is not an answer: use what was read for this word, but ask again next time.
        if (!lookupErrorLogged_) {
            lookupErrorLogged_ = true;
            SystemLog::write("[Tarnovel] Dictionary lookup failed: %s", sqlite3_errmsg(db_.get()));
        }
        uncachedRows_ = std::move(rows);
        return uncachedRows_;
    }
    // A memoLimit_ of zero means no limit; otherwise the whole memo is dropped once full, not
    // single entries.
    if (memoLimit_ != 0 && cache_.size() >= memoLimit_) cache_.clear();
    return cache_.emplace(spelling, std::move(rows)).first->second;
}

std::vector<std::string> DictionaryCorrector::spellingsOf(std::string_view word) const {
    // The key comes first, then its capitalized form (first character upper, rest lower) and the
    // word with diacritics stripped, each added only if not already present; an empty key gives an
    // empty capitalized form, which matches the key and is skipped.
    const std::string key = TokenKey::of(word);
    std::string capitalized;
    if (!key.empty()) {
        const std::vector<std::string_view> characters = UnicodeText::characters(key);
        const std::size_t firstLength = characters.front().size();
        capitalized = UnicodeText::uppercased(std::string_view(key).substr(0, firstLength)) +
                      UnicodeText::lowercased(std::string_view(key).substr(firstLength));
    }
    std::vector<std::string> spellings{key};
    for (std::string spelling : {std::move(capitalized), DiacriticMapper::strip(word)}) {
        if (std::find(spellings.begin(), spellings.end(), spelling) == spellings.end()) {
            spellings.push_back(std::move(spelling));
        }
    }
    return spellings;
}

TokenDecision DictionaryCorrector::correctToken(const std::string& token) {
    if (!BCSTokenizer::isWord(token)) {
        return TokenDecision{token, token, TokenDecision::Kind::nonWord};
    }
    const std::vector<std::string> spellings = spellingsOf(token);
    const std::string& key = spellings.front();

    std::map<std::string, std::int64_t> totals;
    std::unordered_set<std::string> acronymForms;
    bool keyHadRows = false;
    bool keyHasPositive = false;
    std::unordered_set<std::string> keyForms;
    for (const std::string& spelling : spellings) {
        const std::vector<Row>& rows = lookup(spelling);
        if (rows.empty()) continue;
        // Identity with the front element, so only the first spelling counts as the key even
        // though later ones are compared by address too.
        const bool isKey = &spelling == &key;
        if (isKey) keyHadRows = true;
        for (const Row& row : rows) {
            auto& total = totals[row.form];
            total = saturatingAdd(total, row.freq);
            if (row.acronymShaped) acronymForms.insert(row.form);
            if (isKey) {
                keyForms.insert(row.form);
                if (row.freq >= 1) keyHasPositive = true;
            }
        }
    }

    const bool typedLowercase = isTypedLowercase(token);
    if (keyHadRows && typedLowercase && keyHasPositive) {
        // When the lowercase key has a positive frequency of its own, zero-frequency forms reached
        // only through the other spellings are dropped.
        std::erase_if(totals, [&](const auto& entry) { return entry.second == 0 && keyForms.count(entry.first) == 0; });
    }
    // A lowercase word whose key has no rows and whose other spellings yield only zero-frequency
    // forms is out of vocabulary before any further filtering.
    if (!keyHadRows && typedLowercase && !totals.empty() &&
        std::all_of(totals.begin(), totals.end(), [](const auto& entry) { return entry.second == 0; })) {
        return TokenDecision{token, token, TokenDecision::Kind::outOfVocab};
    }

    // Forms are NFC, so byte order is code-point order of the composed forms.
    std::vector<std::pair<std::string, std::int64_t>> candidates(totals.begin(), totals.end());
    // Sorted by total, highest first; the stable sort keeps the map's byte order among equal
    // totals.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });

    const bool acronym = isAcronymShape(token);
    // A word not shaped like an acronym never takes an acronym-shaped form; an acronym-shaped
    // token keeps all forms.
    if (!acronym) {
        std::erase_if(candidates, [&](const auto& candidate) { return acronymForms.count(candidate.first) != 0; });
    }

    // With no candidate left, the repair table is the last chance; a hit is case-matched and may
    // still come out unchanged.
    if (candidates.empty()) {
        if (std::optional<std::string> repaired = repairJeIje(token)) return decided(token, std::move(*repaired));
        return TokenDecision{token, token, TokenDecision::Kind::outOfVocab};
    }

    // Forcing skips only the ratio check; a single candidate is decided in any case.
    const bool forced = !acronym && (forcedDominant().count(key) != 0 ||
                                     (forcedDominantLowercaseOnly().count(key) != 0 && typedLowercase));
    if (!forced && candidates.size() >= 2) {
        const std::int64_t f1 = candidates[0].second;
        const std::int64_t f2 = candidates[1].second;
        // A runner-up below 1 leaves the word ambiguous whatever the top total, as does a ratio
        // below kDominanceRatio.
        if (f2 < 1 || static_cast<double>(f1) / static_cast<double>(f2) < kDominanceRatio) {
            return TokenDecision{token, token, TokenDecision::Kind::ambiguous};
        }
    }
    return decided(token, CasePreserver::apply(token, candidates.front().first));
}

// "A" and "ABC" are acronym-shaped, and so is "aBc" since a later character is uppercase; "Zagreb"
// and "a" are not, and any non-alphabetic character rules a word out.
bool DictionaryCorrector::isAcronymShape(std::string_view word) {
    if (word.empty()) return false;
    const std::vector<std::string_view> characters = UnicodeText::characters(word);
    if (!std::all_of(characters.begin(), characters.end(), UnicodeText::isAlphabetic)) return false;
    if (characters.size() == 1) return UnicodeText::isUppercase(characters.front());
    if (UnicodeText::canonicallyEqual(UnicodeText::uppercased(word), word)) return true;
    return std::any_of(characters.begin() + 1, characters.end(), UnicodeText::isUppercase);
}

std::optional<std::string> DictionaryCorrector::repairJeIje(std::string_view word) {
    // loadRepairs always leaves repairs_ engaged, possibly empty, so the table is sought only once
    // per corrector.
    if (!repairs_) loadRepairs();
    if (!repairs_) return std::nullopt;
    const std::optional<std::string> target = repairs_->find(TokenKey::of(word));
    if (!target) return std::nullopt;
    return CasePreserver::apply(word, *target);
}

void DictionaryCorrector::loadRepairs() {
    // Engaged before the search so that a missing or unreadable file still counts as tried.
    repairs_.emplace();
    std::filesystem::path path;
    // A bundled table wins; otherwise the file is looked for beside the dictionary.
    if (std::optional<std::filesystem::path> resource = AppResources::path("jeije_repairs", "sqlite")) {
        path = std::move(*resource);
    } else {
        path = dictionaryDirectory_ / "jeije_repairs.sqlite";
    }
    std::error_code error;
    // The error_code overload does not throw; a failed check counts as a missing file.
    if (!std::filesystem::exists(path, error)) {
        SystemLog::write("[Tarnovel] je/ije repairs not found at %s", path.c_str());
        return;
    }

    // A file that cannot be opened or read repairs nothing, without a log line.
    if (std::optional<RepairTable> table = RepairTable::load(path)) repairs_ = std::move(*table);
}

void DictionaryCorrector::applyForcedExceptions(std::vector<TokenDecision>& decisions) {
    // Only word tokens are collected, so neighbours skip spaces and punctuation, and past either
    // end the neighbour is the empty none.
    std::vector<std::size_t> words;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < decisions.size(); ++i) {
        const std::string& token = decisions[i].original;
        if (!BCSTokenizer::isWord(token)) continue;
        words.push_back(i);
        keys.push_back(TokenKey::of(token));
    }
    static const std::string none;
    for (std::size_t w = 0; w < words.size(); ++w) {
        TokenDecision& decision = decisions[words[w]];
        const std::string& k = keys[w];
        const std::string& p = w > 0 ? keys[w - 1] : none;
        const std::string& n = w + 1 < words.size() ? keys[w + 1] : none;
        const bool hasPrev = w > 0;
        const bool hasNext = w + 1 < words.size();
        // The lists name words that stay as typed in these contexts, whatever this layer or a
        // later one would make of them, so undecided words are reset too.

        bool reset = k == "vice" && hasNext && n == "versa";
        if (!reset && k == "sto") {
            reset = (hasNext && stoLiteralNext().count(n) != 0) || (hasPrev && stoLiteralPrev().count(p) != 0);
        }
        if (!reset && k == "los" && hasNext) {
            reset = std::any_of(kLosPlaceNext.begin(), kLosPlaceNext.end(),
                                [&](std::string_view prefix) { return n.starts_with(prefix); });
        }
        if (!reset && k == "cak" && hasPrev) reset = cakZigzagPrev().count(p) != 0;
        // For example "vice versa", "sto godina", "zadnjih sto", "los angeles" and "cik cak" all
        // end here with the word as typed.
        if (reset) decision = TokenDecision{decision.original, decision.original, TokenDecision::Kind::unchanged};
    }
}

CorrectionResult DictionaryCorrector::correct(std::string_view text) {
    CorrectionResult result;
    result.original = std::string(text);
    std::vector<std::string> tokens = BCSTokenizer::tokenize(text);
    result.decisions.reserve(tokens.size());
    // Words of links, addresses, paths and code names stay as typed, byte for byte.
    const std::vector<VerbatimSpans::Span> verbatim = VerbatimSpans::find(text);
    // offset is each token's byte start, which holds as long as the tokens concatenate back to the
    // text; the single forward walk relies on the spans coming in ascending order.
    auto span = verbatim.begin();
    std::size_t offset = 0;
    for (const std::string& token : tokens) {
        const std::size_t end = offset + token.size();
        while (span != verbatim.end() && span->end <= offset) ++span;
        // A word touching any byte of a span is kept, even if only partly inside; other tokens go
        // through correctToken.
        const bool keep = span != verbatim.end() && span->begin < end && BCSTokenizer::isWord(token);
        result.decisions.push_back(keep ? TokenDecision{token, token, TokenDecision::Kind::unchanged}
                                        : correctToken(token));
        offset = end;
    }
    applyForcedExceptions(result.decisions);
    // An eighth of headroom for spellings that grow, since a diacritic letter takes two bytes: 800
    // bytes reserve 900.
    result.corrected.reserve(text.size() + text.size() / 8);
    for (const TokenDecision& decision : result.decisions) result.corrected += decision.output;
    return result;
}

bool DictionaryCorrector::isKnownForm(std::string_view word) {
    // Case and normalization are ignored: the word and each row's form are compared lowercased in
    // NFC, across all of the word's spellings.
    if (!BCSTokenizer::isWord(word)) return false;
    const std::string wanted = UnicodeText::nfc(UnicodeText::lowercased(word));
    for (const std::string& spelling : spellingsOf(word)) {
        for (const Row& row : lookup(spelling)) {
            if (UnicodeText::nfc(UnicodeText::lowercased(row.form)) == wanted) return true;
        }
    }
    return false;
}

}  // namespace tarnovel
