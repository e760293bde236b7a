/*
 * Loads a tokenizer.json into lookup tables and converts text to token ids and back. fromJson
 * checks the document and fills the vocabulary, merge ranks, added tokens, id table, NFC flag and
 * compiled split pattern. After that, all of it is only read, except the one regex matcher that
 * every encode call shares under a mutex. encode cuts the text at added tokens and hands each
 * stretch between them to encodeText, which normalizes and splits it with the pattern. encodePiece
 * then maps each piece to byte characters and merges them. decode turns ids back into bytes
 * through idToToken_ and charToByte_.
 */
#include "lm/bpe_tokenizer.hpp"

#include "lm/json_document.hpp"
#include "lm/lm_error.hpp"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <queue>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

namespace tarnovel {

namespace {

// Every loading error goes through here as invalidTokenizer; being noreturn, callers need nothing
// after the call.
[[noreturn]] void fail(const std::string& detail)
{
    throw LmError(LmErrorCode::invalidTokenizer, detail);
}

// Contractions, then runs of letters, digits or other symbols each with an optional leading space,
// then whitespace not followed by a non-space, then any remaining whitespace.
constexpr const char* byteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

std::string utf8Of(UChar32 codePoint)
{
    std::string text;
    icu::UnicodeString(codePoint).toUTF8String(text);
    return text;
}

// The fixed mapping of byte-level BPE: printable bytes stand for themselves, the others
// for the characters from U+0100 on, in byte order.
void buildByteMap(std::string (&byteToChar)[256], std::unordered_map<std::string, std::uint8_t>& charToByte)
{
    // Unprintable bytes take code points 256, 257, … in order. For example, bytes 0 to 0x20 are
    // the first 33 unprintable ones, so byte 0 gets U+0100 and the space 0x20 gets U+0120.
    int next = 256;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        byteToChar[b] = utf8Of(printable ? b : next++);
        charToByte[byteToChar[b]] = static_cast<std::uint8_t>(b);
    }
}

// Splits a UTF-8 text into its characters.
std::vector<std::string> utf8Characters(std::string_view text)
{
    std::vector<std::string> characters;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        // The length comes from the lead byte alone, so a continuation byte in lead position
        // counts as two bytes. min keeps a sequence cut off at the end inside the text.
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        length = std::min(length, text.size() - i);
        characters.emplace_back(text.substr(i, length));
        i += length;
    }
    return characters;
}

}  // namespace

// Lives behind a pointer so the ICU types stay out of the header. The members are mutable because
// encoding is const.
struct BpeTokenizer::Pattern {
    std::unique_ptr<icu::RegexPattern> compiled;
    mutable std::mutex mutex;  // a matcher is not shared between threads
    mutable std::unique_ptr<icu::RegexMatcher> matcher;
};

BpeTokenizer::BpeTokenizer() = default;
BpeTokenizer::~BpeTokenizer() = default;
BpeTokenizer::BpeTokenizer(BpeTokenizer&&) noexcept = default;
BpeTokenizer& BpeTokenizer::operator=(BpeTokenizer&&) noexcept = default;

BpeTokenizer BpeTokenizer::fromFile(const std::filesystem::path& path)
{
    return fromJson(JsonDocument::read(path, JsonDocument::maxTokenizerBytes, LmErrorCode::invalidTokenizer));
}

BpeTokenizer BpeTokenizer::fromJson(std::string_view json)
{
    const nlohmann::json root = JsonDocument::parse(json, "tokenizer.json", LmErrorCode::invalidTokenizer);
    if (!root.is_object())
        fail("tokenizer.json is not a JSON object");
    BpeTokenizer tokenizer;
    // Built first, since the vocabulary check below and encodePiece both rely on the 256 byte
    // characters.
    buildByteMap(tokenizer.byteToChar_, tokenizer.charToByte_);

    if (!root.contains("model") || !root["model"].is_object())
        fail("no model");
    const nlohmann::json& model = root["model"];
    // A model without a type is taken as BPE.
    if (model.value("type", std::string("BPE")) != "BPE")
        fail("the model is not BPE");
    if (!model.contains("vocab") || !model["vocab"].is_object())
        fail("no vocabulary");
    std::int32_t largestId = -1;
    for (auto it = model["vocab"].begin(); it != model["vocab"].end(); ++it) {
        // Ids are kept within 0 to 2^20, which bounds the size of idToToken_ built from the
        // largest id.
        if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > (1 << 20))
            fail("vocabulary entry " + it.key() + " has an invalid id");
        const auto id = it->get<std::int32_t>();
        tokenizer.vocab_[it.key()] = id;
        largestId = std::max(largestId, id);
    }
    // Every byte character must be a token. This is what lets encodePiece fall back to vocab_.at
    // on single characters without throwing.
    for (const std::string& character : tokenizer.byteToChar_)
        if (!tokenizer.vocab_.contains(character))
            fail("the vocabulary lacks a byte token");

    if (model.contains("merges")) {
        if (!model["merges"].is_array())
            fail("merges is not a list");
        int rank = 0;
        for (const nlohmann::json& merge : model["merges"]) {
            std::string left, right;
            if (merge.is_string()) {
                const std::string text = merge.get<std::string>();
                // The search starts at index 1, so the first character always belongs to the left
                // token. "a b c" splits into "a" and "b c".
                const std::size_t space = text.find(' ', 1);
                if (space == std::string::npos)
                    fail("merge \"" + text + "\" is not two tokens");
                left = text.substr(0, space);
                right = text.substr(space + 1);
            } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
                left = merge[0].get<std::string>();
                right = merge[1].get<std::string>();
            } else {
                fail("a merge is neither \"a b\" nor [\"a\", \"b\"]");
            }
            // The rank is the position in the list, and lower ranks merge first. emplace keeps the
            // first rank when a pair appears twice.
            tokenizer.mergeRanks_.emplace(left + ' ' + right, rank++);
        }
    }

    // An added_tokens entry that is not a list is ignored rather than rejected.
    if (root.contains("added_tokens") && root["added_tokens"].is_array()) {
        for (const nlohmann::json& token : root["added_tokens"]) {
            if (!token.is_object() || !token.contains("id") || !token.contains("content")
                || !token["id"].is_number_integer() || !token["content"].is_string()
                || token["id"].get<long long>() < 0 || token["id"].get<long long>() > (1 << 20))
                fail("malformed added token");
            AddedToken added;
            added.content = token["content"].get<std::string>();
            added.id = token["id"].get<std::int32_t>();
            added.special = token.value("special", false);
            if (added.content.empty())
                fail("empty added token");
            largestId = std::max(largestId, added.id);
            tokenizer.added_.push_back(std::move(added));
        }
    }

    // Ids that neither the vocabulary nor the added tokens use keep an empty string, which decode
    // turns into nothing. Since the 256 byte tokens are required, largestId is at least 0 here.
    tokenizer.idToToken_.assign(static_cast<std::size_t>(largestId + 1), std::string());
    tokenizer.idIsAdded_.assign(static_cast<std::size_t>(largestId + 1), false);
    for (const auto& [token, id] : tokenizer.vocab_)
        tokenizer.idToToken_[static_cast<std::size_t>(id)] = token;
    for (const AddedToken& added : tokenizer.added_) {
        // An added token overrides a vocabulary entry with the same id in both tables.
        tokenizer.idToToken_[static_cast<std::size_t>(added.id)] = added.content;
        tokenizer.idIsAdded_[static_cast<std::size_t>(added.id)] = true;
    }

    // The normalizer: none, NFC, or a sequence of NFC.
    if (root.contains("normalizer") && !root["normalizer"].is_null()) {
        const nlohmann::json& normalizer = root["normalizer"];
        const std::string type = normalizer.value("type", std::string());
        // A Sequence counts only if every part is NFC; an empty Sequence leaves normalization off.
        if (type == "NFC") {
            tokenizer.normalizeNfc_ = true;
        } else if (type == "Sequence" && normalizer.contains("normalizers") && normalizer["normalizers"].is_array()) {
            for (const nlohmann::json& part : normalizer["normalizers"]) {
                if (part.value("type", std::string()) != "NFC")
                    fail("unsupported normalizer " + part.value("type", std::string()));
                tokenizer.normalizeNfc_ = true;
            }
        } else {
            fail("unsupported normalizer " + type);
        }
    }

    // The split pattern: a Split pre-tokenizer's regex, or the byte-level one's own.
    std::string pattern;
    std::vector<nlohmann::json> steps;
    if (root.contains("pre_tokenizer") && root["pre_tokenizer"].is_object()) {
        const nlohmann::json& pre = root["pre_tokenizer"];
        if (pre.value("type", std::string()) == "Sequence" && pre.contains("pretokenizers")
            && pre["pretokenizers"].is_array())
            steps.assign(pre["pretokenizers"].begin(), pre["pretokenizers"].end());
        else
            steps.push_back(pre);
    }
    // Step types other than Split and ByteLevel are ignored. A later Split replaces any earlier
    // pattern, while ByteLevel supplies its own only when none is set yet and use_regex is not
    // false.
    for (const nlohmann::json& step : steps) {
        const std::string type = step.value("type", std::string());
        if (type == "Split" && step.contains("pattern") && step["pattern"].is_object()
            && step["pattern"].contains("Regex") && step["pattern"]["Regex"].is_string())
            pattern = step["pattern"]["Regex"].get<std::string>();
        else if (type == "ByteLevel" && step.value("use_regex", true) && pattern.empty())
            pattern = byteLevelPattern;
    }
    if (pattern.empty())
        fail("no split pattern");
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    tokenizer.pattern_ = std::make_unique<Pattern>();
    tokenizer.pattern_->compiled.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, parseError, status));
    if (U_FAILURE(status))
        fail(std::string("the split pattern does not compile: ") + u_errorName(status));
    // One matcher is created here and reused by every encodeText call.
    tokenizer.pattern_->matcher.reset(tokenizer.pattern_->compiled->matcher(status));
    if (U_FAILURE(status))
        fail(std::string("the split pattern does not compile: ") + u_errorName(status));
    tokenizer.pattern_->matcher->setTimeLimit(patternTimeLimit, status);
    if (U_FAILURE(status))
        fail(std::string("the split pattern takes no time limit: ") + u_errorName(status));
    return tokenizer;
}

std::optional<std::int32_t> BpeTokenizer::tokenId(std::string_view token) const
{
    // Added tokens win over the vocabulary, special or not, by a linear scan.
    for (const AddedToken& added : added_)
        if (added.content == token)
            return added.id;
    const auto it = vocab_.find(std::string(token));
    if (it == vocab_.end())
        return std::nullopt;
    return it->second;
}

// Added tokens are found in the raw text, so they never go through normalization or the split
// pattern.
std::vector<std::int32_t> BpeTokenizer::encode(std::string_view text, bool parseSpecial, std::stop_token stop) const
{
    std::vector<std::int32_t> ids;
    std::size_t position = 0;
    while (position < text.size()) {
        if (stop.stop_requested())
            throw LmError(LmErrorCode::cancelled, "tokenization stopped");
        // The earliest added token, the longest where several start at the same place.
        std::size_t bestAt = std::string_view::npos;
        const AddedToken* best = nullptr;
        for (const AddedToken& added : added_) {
            if (added.special && !parseSpecial)
                continue;
            const std::size_t at = text.find(added.content, position);
            if (at == std::string_view::npos)
                continue;
            // best is non-null whenever at equals bestAt, because bestAt is still npos until best
            // is set. With "<a>" and "<ab>" both found at 5, "<ab>" is taken.
            if (at < bestAt || (at == bestAt && added.content.size() > best->content.size())) {
                bestAt = at;
                best = &added;
            }
        }
        if (best == nullptr) {
            encodeText(text.substr(position), ids, stop);
            break;
        }
        // The text before the token is encoded normally, and the token's id follows it.
        encodeText(text.substr(position, bestAt - position), ids, stop);
        ids.push_back(best->id);
        position = bestAt + best->content.size();
    }
    return ids;
}

void BpeTokenizer::encodeText(std::string_view text, std::vector<std::int32_t>& out, const std::stop_token& stop) const
{
    if (text.empty())
        return;
    // Converted to UTF-16 for ICU, which replaces ill-formed UTF-8 with U+FFFD.
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // If NFC cannot be obtained or fails, the text is split unnormalized.
    if (normalizeNfc_) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_SUCCESS(status)) {
            icu::UnicodeString normalized = nfc->normalize(unicode, status);
            if (U_SUCCESS(status))
                unicode = normalized;
        }
    }
    std::vector<std::string> pieces;
    {
        // The lock covers only the matching. Merging runs after the block, unlocked.
        std::lock_guard lock(pattern_->mutex);
        icu::RegexMatcher& matcher = *pattern_->matcher;
        matcher.reset(unicode);
        UErrorCode status = U_ZERO_ERROR;
        int32_t last = 0;
        // find returns false once status fails, such as on a time-out, so the loop ends there and
        // the status is checked below.
        while (matcher.find(status) && U_SUCCESS(status)) {
            if (stop.stop_requested())
                break;
            const int32_t begin = matcher.start(status);
            const int32_t end = matcher.end(status);
            // Text the pattern skips between matches becomes a piece of its own, so no byte of the
            // input is dropped.
            if (begin > last) {
                std::string gap;
                unicode.tempSubStringBetween(last, begin).toUTF8String(gap);
                pieces.push_back(std::move(gap));
            }
            if (end > begin) {
                std::string piece;
                unicode.tempSubStringBetween(begin, end).toUTF8String(piece);
                pieces.push_back(std::move(piece));
            }
            last = end;
        }
        if (last < unicode.length()) {
            std::string rest;
            unicode.tempSubStringBetween(last).toUTF8String(rest);
            pieces.push_back(std::move(rest));
        }
        // Detaches the matcher from the local string before that string goes out of scope.
        matcher.reset(icu::UnicodeString());
        // The loop only breaks on a stop, so the cancellation is raised here, after the matcher is
        // released.
        if (stop.stop_requested())
            throw LmError(LmErrorCode::cancelled, "tokenization stopped");
        if (status == U_REGEX_TIME_OUT)
            throw LmError(LmErrorCode::invalidInput, "the split pattern ran past its time limit");
        if (U_FAILURE(status))
            throw LmError(LmErrorCode::invalidInput, std::string("the split pattern failed: ") + u_errorName(status));
    }
    for (const std::string& piece : pieces) {
        if (stop.stop_requested())
            throw LmError(LmErrorCode::cancelled, "tokenization stopped");
        encodePiece(piece, out);
    }
}

void BpeTokenizer::encodePiece(std::string_view piece, std::vector<std::int32_t>& out) const
{
    // Merge the lowest-ranked adjacent pair, leftmost first, until none is left: a heap of
    // candidate pairs over a linked list of symbols, so a long piece costs n log n.
    const std::size_t count = piece.size();
    // Each byte starts as its own one-character symbol, linked to its neighbours by index.
    std::vector<std::string> symbols(count);
    std::vector<std::size_t> next(count), previous(count);
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < count; ++i) {
        symbols[i] = byteToChar_[static_cast<std::uint8_t>(piece[i])];
        next[i] = i + 1 < count ? i + 1 : none;
        previous[i] = i > 0 ? i - 1 : none;
    }
    struct Candidate {
        int rank;
        // The sizes at push time let a popped candidate be recognised as stale.
        std::size_t left, right, leftSize, rightSize;
        bool operator>(const Candidate& other) const
        {
            // Lower rank first; among equal ranks, the leftmost pair.
            return rank != other.rank ? rank > other.rank : left > other.left;
        }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> candidates;
    const auto consider = [&](std::size_t left) {
        if (left == none || next[left] == none)
            return;
        const std::size_t right = next[left];
        const auto it = mergeRanks_.find(symbols[left] + ' ' + symbols[right]);
        if (it != mergeRanks_.end())
            candidates.push({it->second, left, right, symbols[left].size(), symbols[right].size()});
    };
    for (std::size_t i = 0; i + 1 < count; ++i)
        consider(i);
    while (!candidates.empty()) {
        const Candidate best = candidates.top();
        candidates.pop();
        // A symbol only grows, by taking in its right neighbour: an unchanged pair has
        // both sizes as they were.
        if (next[best.left] != best.right || symbols[best.left].size() != best.leftSize
            || symbols[best.right].size() != best.rightSize || symbols[best.right].empty())
            continue;
        symbols[best.left] += symbols[best.right];
        symbols[best.right].clear();
        next[best.left] = next[best.right];
        if (next[best.right] != none)
            previous[next[best.right]] = best.left;
        // Only the pairs touching the merged symbol can change, so only those two are pushed
        // again.
        consider(previous[best.left]);
        consider(best.left);
    }
    std::vector<std::string> merged;
    // Index 0 is never absorbed, since merges only take in a right neighbour, so the list always
    // starts there. An empty piece yields nothing.
    for (std::size_t i = count == 0 ? none : 0; i != none; i = next[i])
        merged.push_back(std::move(symbols[i]));
    symbols = std::move(merged);
    for (const std::string& symbol : symbols) {
        const auto it = vocab_.find(symbol);
        if (it != vocab_.end()) {
            out.push_back(it->second);
            continue;
        }
        // A merge whose result is not in the vocabulary: fall back to its bytes.
        for (const std::string& character : utf8Characters(symbol))
            out.push_back(vocab_.at(character));
    }
}

std::string BpeTokenizer::decode(std::span<const std::int32_t> ids) const
{
    std::string bytes;
    for (const std::int32_t id : ids) {
        // Ids outside the table are skipped silently.
        if (id < 0 || static_cast<std::size_t>(id) >= idToToken_.size())
            continue;
        const std::string& token = idToToken_[static_cast<std::size_t>(id)];
        // Added tokens are emitted as their content, without byte mapping.
        if (idIsAdded_[static_cast<std::size_t>(id)]) {
            bytes += token;
            continue;
        }
        // Each character is mapped back to its byte. A character outside the byte map is copied
        // through as UTF-8.
        for (const std::string& character : utf8Characters(token)) {
            const auto it = charToByte_.find(character);
            if (it != charToByte_.end())
                bytes.push_back(static_cast<char>(it->second));
            else
                bytes += character;
        }
    }
    std::string text;
    icu::UnicodeString::fromUTF8(bytes).toUTF8String(text);  // ill-formed sequences become U+FFFD
    return text;
}

}  // namespace tarnovel
