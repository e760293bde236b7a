#include "lm/bpe_tokenizer.hpp"

#include "lm/lm_error.hpp"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tarnovel {

namespace {

[[noreturn]] void fail(const std::string& detail)
{
    throw LmError(LmErrorCode::invalidTokenizer, detail);
}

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
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        length = std::min(length, text.size() - i);
        characters.emplace_back(text.substr(i, length));
        i += length;
    }
    return characters;
}

}  // namespace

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
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw LmError(LmErrorCode::fileUnreadable, path.string());
    std::ostringstream text;
    text << file.rdbuf();
    return fromJson(text.str());
}

BpeTokenizer BpeTokenizer::fromJson(std::string_view json)
{
    const nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        fail("tokenizer.json is not a JSON object");
    BpeTokenizer tokenizer;
    buildByteMap(tokenizer.byteToChar_, tokenizer.charToByte_);

    if (!root.contains("model") || !root["model"].is_object())
        fail("no model");
    const nlohmann::json& model = root["model"];
    if (model.value("type", std::string("BPE")) != "BPE")
        fail("the model is not BPE");
    if (!model.contains("vocab") || !model["vocab"].is_object())
        fail("no vocabulary");
    std::int32_t largestId = -1;
    for (auto it = model["vocab"].begin(); it != model["vocab"].end(); ++it) {
        if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > (1 << 24))
            fail("vocabulary entry " + it.key() + " has an invalid id");
        const auto id = it->get<std::int32_t>();
        tokenizer.vocab_[it.key()] = id;
        largestId = std::max(largestId, id);
    }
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
            tokenizer.mergeRanks_.emplace(left + ' ' + right, rank++);
        }
    }

    if (root.contains("added_tokens") && root["added_tokens"].is_array()) {
        for (const nlohmann::json& token : root["added_tokens"]) {
            if (!token.is_object() || !token.contains("id") || !token.contains("content")
                || !token["id"].is_number_integer() || !token["content"].is_string()
                || token["id"].get<long long>() < 0 || token["id"].get<long long>() > (1 << 24))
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

    tokenizer.idToToken_.assign(static_cast<std::size_t>(largestId + 1), std::string());
    tokenizer.idIsAdded_.assign(static_cast<std::size_t>(largestId + 1), false);
    for (const auto& [token, id] : tokenizer.vocab_)
        tokenizer.idToToken_[static_cast<std::size_t>(id)] = token;
    for (const AddedToken& added : tokenizer.added_) {
        tokenizer.idToToken_[static_cast<std::size_t>(added.id)] = added.content;
        tokenizer.idIsAdded_[static_cast<std::size_t>(added.id)] = true;
    }

    // The normalizer: none, NFC, or a sequence of NFC.
    if (root.contains("normalizer") && !root["normalizer"].is_null()) {
        const nlohmann::json& normalizer = root["normalizer"];
        const std::string type = normalizer.value("type", std::string());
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
    tokenizer.pattern_->matcher.reset(tokenizer.pattern_->compiled->matcher(status));
    if (U_FAILURE(status))
        fail(std::string("the split pattern does not compile: ") + u_errorName(status));
    return tokenizer;
}

std::optional<std::int32_t> BpeTokenizer::tokenId(std::string_view token) const
{
    for (const AddedToken& added : added_)
        if (added.content == token)
            return added.id;
    const auto it = vocab_.find(std::string(token));
    if (it == vocab_.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::int32_t> BpeTokenizer::encode(std::string_view text, bool parseSpecial) const
{
    std::vector<std::int32_t> ids;
    std::size_t position = 0;
    while (position < text.size()) {
        // The earliest added token, the longest where several start at the same place.
        std::size_t bestAt = std::string_view::npos;
        const AddedToken* best = nullptr;
        for (const AddedToken& added : added_) {
            if (added.special && !parseSpecial)
                continue;
            const std::size_t at = text.find(added.content, position);
            if (at == std::string_view::npos)
                continue;
            if (at < bestAt || (at == bestAt && added.content.size() > best->content.size())) {
                bestAt = at;
                best = &added;
            }
        }
        if (best == nullptr) {
            encodeText(text.substr(position), ids);
            break;
        }
        encodeText(text.substr(position, bestAt - position), ids);
        ids.push_back(best->id);
        position = bestAt + best->content.size();
    }
    return ids;
}

void BpeTokenizer::encodeText(std::string_view text, std::vector<std::int32_t>& out) const
{
    if (text.empty())
        return;
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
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
        std::lock_guard lock(pattern_->mutex);
        icu::RegexMatcher& matcher = *pattern_->matcher;
        matcher.reset(unicode);
        UErrorCode status = U_ZERO_ERROR;
        int32_t last = 0;
        while (matcher.find(status) && U_SUCCESS(status)) {
            const int32_t begin = matcher.start(status);
            const int32_t end = matcher.end(status);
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
        matcher.reset(icu::UnicodeString());
    }
    for (const std::string& piece : pieces)
        encodePiece(piece, out);
}

void BpeTokenizer::encodePiece(std::string_view piece, std::vector<std::int32_t>& out) const
{
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    for (const char byte : piece)
        symbols.push_back(byteToChar_[static_cast<std::uint8_t>(byte)]);
    // Merge the lowest-ranked adjacent pair, leftmost first, until none is left.
    while (symbols.size() > 1) {
        int bestRank = std::numeric_limits<int>::max();
        std::size_t bestAt = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto it = mergeRanks_.find(symbols[i] + ' ' + symbols[i + 1]);
            if (it != mergeRanks_.end() && it->second < bestRank) {
                bestRank = it->second;
                bestAt = i;
            }
        }
        if (bestRank == std::numeric_limits<int>::max())
            break;
        symbols[bestAt] += symbols[bestAt + 1];
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(bestAt) + 1);
    }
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
        if (id < 0 || static_cast<std::size_t>(id) >= idToToken_.size())
            continue;
        const std::string& token = idToToken_[static_cast<std::size_t>(id)];
        if (idIsAdded_[static_cast<std::size_t>(id)]) {
            bytes += token;
            continue;
        }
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
