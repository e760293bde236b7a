#include "engine/word_alignment.hpp"

#include <bit>
#include <cstdint>
#include <unordered_map>

namespace tarnovel::WordAlignment {
namespace {

using Word = std::uint64_t;
constexpr std::size_t kWordBits = 64;

// Interns the keys of both lists so the fill compares integers.
struct Interned {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> second;
    std::uint32_t symbolCount = 0;
};

Interned intern(const std::vector<std::string>& first, const std::vector<std::string>& second,
                std::size_t prefix) {
    Interned out;
    std::unordered_map<std::string_view, std::uint32_t> ids;
    auto idOf = [&](const std::string& key) {
        auto [it, inserted] = ids.try_emplace(key, out.symbolCount);
        if (inserted) ++out.symbolCount;
        return it->second;
    };
    out.first.reserve(first.size() - prefix);
    out.second.reserve(second.size() - prefix);
    for (std::size_t i = prefix; i < first.size(); ++i) out.first.push_back(idOf(first[i]));
    for (std::size_t j = prefix; j < second.size(); ++j) out.second.push_back(idOf(second[j]));
    return out;
}

}  // namespace

// Let L[i][j] be the length of a longest common subsequence of first[i..] and second[j..].
// Along a row, L[i][j] - L[i][j+1] is 0 or 1; the bit-parallel recurrence computes that row
// of differences from the row below it, 64 cells per machine word. Keeping the difference
// rows of every i (one bit per cell) is enough for the walk: it tracks L[i][j] and
// L[i+1][j] as it moves and so takes exactly the choices of a walk over the full table.
std::vector<IndexPair> lcsAlign(const std::vector<std::string>& first,
                                const std::vector<std::string>& second) {
    std::vector<IndexPair> pairs;
    if (first.empty() || second.empty()) return pairs;

    std::size_t prefix = 0;
    while (prefix < first.size() && prefix < second.size() && first[prefix] == second[prefix]) {
        pairs.emplace_back(prefix, prefix);
        ++prefix;
    }
    const Interned keys = intern(first, second, prefix);
    const std::size_t n = keys.first.size();
    const std::size_t m = keys.second.size();
    if (n == 0 || m == 0) return pairs;

    // Bit k of a row stands for column j = m - 1 - k, so that carries run towards lower j.
    const std::size_t words = (m + kWordBits - 1) / kWordBits;
    const Word lastMask = (m % kWordBits == 0) ? ~Word{0} : ((Word{1} << (m % kWordBits)) - 1);

    // Where a key of `first` stands in `second`. A key found more often than a row has words
    // gets its own mask; the others set their few bits in a scratch row, so the masks never
    // grow past a few dozen rows however many distinct words the texts hold.
    std::vector<std::vector<std::uint32_t>> columns(keys.symbolCount);
    for (std::size_t j = 0; j < m; ++j) columns[keys.second[j]].push_back(static_cast<std::uint32_t>(m - 1 - j));
    std::vector<std::int32_t> denseIndex(keys.symbolCount, -1);
    std::vector<Word> dense;
    for (std::uint32_t s = 0; s < keys.symbolCount; ++s) {
        if (columns[s].size() <= words) continue;
        denseIndex[s] = static_cast<std::int32_t>(dense.size() / words);
        dense.resize(dense.size() + words, 0);
        Word* mask = &dense[dense.size() - words];
        for (const std::uint32_t k : columns[s]) mask[k / kWordBits] |= Word{1} << (k % kWordBits);
    }
    std::vector<Word> scratch(words, 0);

    // rows[i] holds V_i: a bit is 0 where L[i][j] - L[i][j+1] = 1. Row n is all ones.
    std::vector<Word> rows((n + 1) * words, ~Word{0});
    for (std::size_t i = n; i-- > 0;) {
        const Word* below = &rows[(i + 1) * words];
        Word* row = &rows[i * words];
        const std::uint32_t symbol = keys.first[i];
        const Word* pm = nullptr;
        if (denseIndex[symbol] >= 0) {
            pm = &dense[static_cast<std::size_t>(denseIndex[symbol]) * words];
        } else {
            for (const std::uint32_t k : columns[symbol]) scratch[k / kWordBits] |= Word{1} << (k % kWordBits);
            pm = scratch.data();
        }
        // V' = (V + U) | (V - U) with U = V & match; U lies within V, so V - U = V & ~match.
        Word carry = 0;
        for (std::size_t w = 0; w < words; ++w) {
            const Word v = below[w];
            const Word u = v & pm[w];
            Word sum = 0;
            const bool overflowA = __builtin_add_overflow(v, u, &sum);
            const bool overflowB = __builtin_add_overflow(sum, carry, &sum);
            carry = (overflowA || overflowB) ? 1 : 0;
            row[w] = sum | (v & ~pm[w]);
        }
        row[words - 1] |= ~lastMask;
        if (denseIndex[symbol] < 0) {
            for (const std::uint32_t k : columns[symbol]) scratch[k / kWordBits] = 0;
        }
    }

    auto step = [&](std::size_t i, std::size_t j) -> Word {  // L[i][j] - L[i][j+1]
        const std::size_t k = m - 1 - j;
        return ((rows[i * words + k / kWordBits] >> (k % kWordBits)) & 1) ? 0 : 1;
    };
    auto suffixLength = [&](std::size_t i, std::size_t j) -> std::size_t {  // L[i][j]
        // Columns j..m-1 are the bits 0..m-1-j.
        const std::size_t bits = m - j;
        std::size_t zeros = 0;
        const Word* row = &rows[i * words];
        for (std::size_t w = 0; w * kWordBits < bits; ++w) {
            Word value = ~row[w];
            const std::size_t remaining = bits - w * kWordBits;
            if (remaining < kWordBits) value &= (Word{1} << remaining) - 1;
            zeros += static_cast<std::size_t>(std::popcount(value));
        }
        return zeros;
    };

    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t here = suffixLength(0, 0);   // L[i][j]
    std::size_t below = suffixLength(1, 0);  // L[i+1][j]
    while (i < n && j < m) {
        if (keys.first[i] == keys.second[j]) {
            pairs.emplace_back(prefix + i, prefix + j);
            ++i;
            ++j;
            if (i == n || j == m) break;
            here = suffixLength(i, j);
            below = suffixLength(i + 1, j);
            continue;
        }
        const std::size_t right = here - static_cast<std::size_t>(step(i, j));  // L[i][j+1]
        if (below >= right) {
            ++i;
            if (i == n) break;
            here = below;
            below = suffixLength(i + 1, j);
        } else {
            here = right;
            below -= static_cast<std::size_t>(step(i + 1, j));
            ++j;
        }
    }
    return pairs;
}

std::vector<IndexPair> pairWords(const std::vector<std::string>& first,
                                 const std::vector<std::string>& second) {
    std::vector<IndexPair> paired;
    // Positions as signed values so the start can stand before the first word.
    long long lastA = -1;
    long long lastB = -1;
    auto pairRun = [&](long long fromA, long long fromB, long long count) {
        for (long long k = 0; k < count; ++k) {
            paired.emplace_back(static_cast<std::size_t>(fromA + k),
                                static_cast<std::size_t>(fromB + k));
        }
    };
    for (const auto& [a, b] : lcsAlign(first, second)) {
        const long long gapA = static_cast<long long>(a) - lastA - 1;
        const long long gapB = static_cast<long long>(b) - lastB - 1;
        if (gapA >= 1 && gapA == gapB) pairRun(lastA + 1, lastB + 1, gapA);
        paired.emplace_back(a, b);
        lastA = static_cast<long long>(a);
        lastB = static_cast<long long>(b);
    }
    const long long tailA = static_cast<long long>(first.size()) - lastA - 1;
    const long long tailB = static_cast<long long>(second.size()) - lastB - 1;
    if (tailA >= 1 && tailA == tailB) pairRun(lastA + 1, lastB + 1, tailA);
    return paired;
}

}  // namespace tarnovel::WordAlignment
