#include "workflow/character_edit.hpp"

#include "engine/unicode_text.hpp"

#include <algorithm>
#include <cstdint>

namespace tarnovel {
namespace {

using Characters = std::vector<std::string_view>;

// A run of characters [begin, end) that are all spaces or all not.
struct Run {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool space = false;
};

// Beyond this many cells a stretch is replaced whole instead of compared character by
// character; a word never comes near it, only two texts that differ in their spacing do.
constexpr std::size_t kMaxCells = std::size_t{1} << 22;

std::vector<Run> runs(const Characters& characters) {
    std::vector<Run> result;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const bool space = UnicodeText::isWhitespace(characters[i]);
        if (result.empty() || result.back().space != space) result.push_back({i, i, space});
        result.back().end = i + 1;
    }
    return result;
}

std::string joined(const Characters& characters, std::size_t begin, std::size_t end) {
    std::string text;
    for (std::size_t i = begin; i < end; ++i) text += characters[i];
    return text;
}

// The edit of a gap between two common characters; a gap that keeps its length becomes one
// edit per character (no character of such a gap equals its counterpart, or the common
// characters would not be a longest common subsequence).
void emitGap(const Characters& a, std::size_t aBegin, std::size_t aEnd, const Characters& b, std::size_t bBegin,
             std::size_t bEnd, std::vector<CharacterEdit>& edits) {
    if (aEnd - aBegin == bEnd - bBegin) {
        for (std::size_t k = 0; aBegin + k < aEnd; ++k)
            edits.push_back({aBegin + k, std::string(a[aBegin + k]), std::string(b[bBegin + k])});
        return;
    }
    edits.push_back({aBegin, joined(a, aBegin, aEnd), joined(b, bBegin, bEnd)});
}

// Appends the edits that turn a[aBegin, aEnd) into b[bBegin, bEnd).
void compare(const Characters& a, std::size_t aBegin, std::size_t aEnd, const Characters& b, std::size_t bBegin,
             std::size_t bEnd, std::vector<CharacterEdit>& edits) {
    while (aBegin < aEnd && bBegin < bEnd && a[aBegin] == b[bBegin]) ++aBegin, ++bBegin;
    while (aEnd > aBegin && bEnd > bBegin && a[aEnd - 1] == b[bEnd - 1]) --aEnd, --bEnd;
    if (aBegin == aEnd && bBegin == bEnd) return;
    const std::size_t n = aEnd - aBegin, m = bEnd - bBegin;
    if (n == 0 || m == 0 || (n + 1) * (m + 1) > kMaxCells) {
        emitGap(a, aBegin, aEnd, b, bBegin, bEnd, edits);
        return;
    }
    // lengths[i * (m + 1) + j]: the longest common subsequence of the suffixes from i and j.
    std::vector<std::uint32_t> lengths((n + 1) * (m + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return lengths[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            at(i, j) = a[aBegin + i] == b[bBegin + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    std::size_t i = 0, j = 0, gapI = 0, gapJ = 0;
    bool inGap = false;
    while (i < n || j < m) {
        if (i < n && j < m && a[aBegin + i] == b[bBegin + j]) {
            if (inGap) emitGap(a, aBegin + gapI, aBegin + i, b, bBegin + gapJ, bBegin + j, edits);
            inGap = false;
            ++i, ++j;
            continue;
        }
        if (!inGap) gapI = i, gapJ = j, inGap = true;
        if (j == m || (i < n && at(i + 1, j) >= at(i, j + 1))) ++i;
        else ++j;
    }
    if (inGap) emitGap(a, aBegin + gapI, aBegin + n, b, bBegin + gapJ, bBegin + m, edits);
}

}  // namespace

std::vector<CharacterEdit> characterEdits(std::string_view original, std::string_view corrected) {
    const Characters a = UnicodeText::characters(original);
    const Characters b = UnicodeText::characters(corrected);
    const std::vector<Run> aRuns = runs(a), bRuns = runs(b);
    bool paired = aRuns.size() == bRuns.size();
    for (std::size_t k = 0; paired && k < aRuns.size(); ++k) {
        paired = aRuns[k].space == bRuns[k].space &&
                 (!aRuns[k].space ||
                  joined(a, aRuns[k].begin, aRuns[k].end) == joined(b, bRuns[k].begin, bRuns[k].end));
    }
    std::vector<CharacterEdit> edits;
    if (!paired) {
        compare(a, 0, a.size(), b, 0, b.size(), edits);
        return edits;
    }
    for (std::size_t k = 0; k < aRuns.size(); ++k) {
        if (!aRuns[k].space) compare(a, aRuns[k].begin, aRuns[k].end, b, bRuns[k].begin, bRuns[k].end, edits);
    }
    return edits;
}

}  // namespace tarnovel
