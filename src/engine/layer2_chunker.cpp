/*
 * Cuts a text into chunks for the language model, measuring every length in grapheme clusters from
 * UnicodeText::characters. chunkLines takes the text line by line and packs what splitLongLine
 * gives back. splitLongLine splits an over-long line with sentenceCharacters, cuts each sentence
 * still over the limit at a space, and re-packs the rest.
 */
#include "engine/layer2_chunker.hpp"

#include <algorithm>

#include "engine/unicode_text.hpp"

namespace tarnovel::Layer2Chunker {
namespace {

using Characters = std::vector<std::string_view>;

std::string join(const Characters& characters, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from; i < to; ++i) text += characters[i];
    return text;
}

bool isTerminator(std::string_view character) { return character == "." || character == "!" || character == "?"; }

// Each sentence keeps its terminator, and the white space after it belongs to no sentence. A
// terminator without white space after it, as in '3.5' or at the end, does not split: 'Da.  Ne!'
// gives 'Da.' and 'Ne!'. Empty input gives no sentences.
std::vector<Characters> sentenceCharacters(const Characters& c) {
    std::vector<Characters> sentences;
    const std::size_t n = c.size();
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < n) {
        if (isTerminator(c[i]) && i + 1 < n && UnicodeText::isWhitespace(c[i + 1])) {
            std::size_t j = i + 1;
            while (j < n && UnicodeText::isWhitespace(c[j])) ++j;
            sentences.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(start),
                                   c.begin() + static_cast<std::ptrdiff_t>(i + 1));
            start = j;
            i = j;
        } else {
            ++i;
        }
    }
    if (start < n) sentences.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(start), c.end());
    return sentences;
}

}  // namespace

std::vector<std::string> sentencePieces(std::string_view line) {
    std::vector<std::string> result;
    for (const Characters& sentence : sentenceCharacters(UnicodeText::characters(line))) {
        result.push_back(join(sentence, 0, sentence.size()));
    }
    return result;
}

std::vector<std::string> splitLongLine(std::string_view line, int budget) {
    const std::size_t limit = static_cast<std::size_t>(std::max(budget, 1));
    const Characters characters = UnicodeText::characters(line);
    // A line that fits, the empty one included, comes back unchanged with its own spacing.
    if (characters.size() <= limit) return {std::string(line)};

    std::vector<std::string> result;
    std::string pending;
    std::size_t pendingLength = 0;
    for (const Characters& s : sentenceCharacters(characters)) {
        // The rest of the sentence is s[begin..]; moving `begin` instead of erasing the cut
        // head keeps a long sentence linear in its length.
        std::size_t begin = 0;
        while (s.size() - begin > limit) {
            std::size_t cut = limit;
            // Looks back from limit-1 to 1 for an ASCII space, so the head is never empty nor
            // longer than limit; with no space the cut falls at limit, inside a word. With limit
            // 10, 'abcd efgh ijkl' cuts at 9 and emits 'abcd efgh', then 'ijkl' remains.
            for (std::size_t i = limit - 1; i >= 1; --i) {
                if (s[begin + i] == " ") {
                    cut = i;
                    break;
                }
            }
            if (pendingLength > 0 || !pending.empty()) {
                result.push_back(std::move(pending));
                pending.clear();
                pendingLength = 0;
            }
            result.push_back(join(s, begin, begin + cut));
            begin += cut;
            while (begin < s.size() && UnicodeText::isWhitespace(s[begin])) ++begin;
        }
        const std::size_t length = s.size() - begin;
        if (length == 0) continue;
        if (pending.empty()) {
            pending = join(s, begin, s.size());
            pendingLength = length;
        } else if (pendingLength + 1 + length <= limit) {
            pending += ' ';
            pending += join(s, begin, s.size());
            pendingLength += 1 + length;
        } else {
            result.push_back(std::move(pending));
            pending = join(s, begin, s.size());
            pendingLength = length;
        }
    }
    if (!pending.empty()) result.push_back(std::move(pending));
    return result;
}

std::vector<std::string> chunkLines(std::string_view text, int budget) {
    const std::size_t limit = static_cast<std::size_t>(std::max(budget, 1));
    std::vector<std::string> chunks;
    std::vector<std::string> pieces;
    std::size_t cost = 0;
    auto emit = [&] {
        std::string chunk;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // The pieces of one split line are joined by line feeds here too.
            if (i > 0) chunk += '\n';
            chunk += pieces[i];
        }
        chunks.push_back(std::move(chunk));
        pieces.clear();
        cost = 0;
    };

    std::size_t lineStart = 0;
    while (true) {
        // A trailing line feed yields a final empty line, and the empty text gives one empty piece
        // and so one empty chunk.
        const std::size_t lineEnd = text.find('\n', lineStart);
        const std::string_view line =
            text.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
        for (std::string& piece : splitLongLine(line, budget)) {
            const std::size_t pieceCost = UnicodeText::characterCount(piece) + 1;
            // Each piece also pays one for its joining line feed. emit needs a non-empty chunk, so
            // a piece of exactly limit clusters, costing limit+1, still fills a chunk alone.
            if (!pieces.empty() && cost + pieceCost > limit) emit();
            pieces.push_back(std::move(piece));
            cost += pieceCost;
        }
        if (lineEnd == std::string_view::npos) break;
        lineStart = lineEnd + 1;
    }
    if (!pieces.empty()) emit();
    return chunks;
}

}  // namespace tarnovel::Layer2Chunker
