#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnovel {

// Byte-level BPE as tokenizer.json describes it: added tokens split out first, then NFC,
// the split pattern, the byte-to-character mapping and the ranked merges.
class BpeTokenizer final {
public:
    // Throws LmError(invalidTokenizer) for a document it cannot use.
    static BpeTokenizer fromJson(std::string_view json);
    static BpeTokenizer fromFile(const std::filesystem::path& path);

    ~BpeTokenizer();
    BpeTokenizer(BpeTokenizer&&) noexcept;
    BpeTokenizer& operator=(BpeTokenizer&&) noexcept;

    // With `parseSpecial` off, special added tokens written in the text are ordinary text.
    // Throws LmError(cancelled) once `stop` is triggered, and LmError(invalidInput) when
    // the split pattern runs past its time limit on the text.
    std::vector<std::int32_t> encode(std::string_view text, bool parseSpecial, std::stop_token stop = {}) const;
    // Bytes that are not valid UTF-8 (a character cut between tokens) become U+FFFD.
    std::string decode(std::span<const std::int32_t> ids) const;
    std::optional<std::int32_t> tokenId(std::string_view token) const;
    // One more than the largest id of the vocabulary and the added tokens.
    std::size_t idCount() const { return idToToken_.size(); }

    // The split pattern's limit per match, in the regular expression engine's steps (each
    // of the order of a millisecond): a pattern that backtracks cannot hold a text for long.
    static constexpr int patternTimeLimit = 2000;

private:
    BpeTokenizer();
    struct AddedToken {
        std::string content;
        std::int32_t id = 0;
        bool special = false;
    };

    void encodeText(std::string_view text, std::vector<std::int32_t>& out, const std::stop_token& stop) const;
    void encodePiece(std::string_view piece, std::vector<std::int32_t>& out) const;

    std::unordered_map<std::string, std::int32_t> vocab_;
    std::unordered_map<std::string, int> mergeRanks_;
    std::vector<std::string> idToToken_;
    std::vector<bool> idIsAdded_;
    std::vector<AddedToken> added_;
    std::string byteToChar_[256];
    std::unordered_map<std::string, std::uint8_t> charToByte_;
    bool normalizeNfc_ = false;
    struct Pattern;
    std::unique_ptr<Pattern> pattern_;
};

}  // namespace tarnovel
