#include "engine/word_alignment.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace tarnovel {
namespace {

using Pairs = std::vector<WordAlignment::IndexPair>;

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The walk over the full table of suffix lengths, as plain as it can be written: the
// reference that the compact alignment must reproduce pair for pair.
Pairs referenceAlign(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t n = a.size(), m = b.size();
    if (n == 0 || m == 0) return {};
    std::vector<std::vector<int>> L(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            L[i][j] = a[i] == b[j] ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
    Pairs pairs;
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            pairs.emplace_back(i++, j++);
        } else if (L[i + 1][j] >= L[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return pairs;
}

struct PairingCase {
    const char* first;
    const char* second;
    Pairs aligned;
    Pairs paired;
};

TEST(WordAlignment, AlignsAndPairsGapsAndTails) {
    const PairingCase cases[] = {
        // One word differs: the gap of one on each side pairs b with x.
        {"a b c", "a x c", {{0, 0}, {2, 2}}, {{0, 0}, {1, 1}, {2, 2}}},
        // A gap of one against none and a tail of one against none stay unpaired.
        {"a b c d", "a c", {{0, 0}, {2, 1}}, {{0, 0}, {2, 1}}},
        // Equal lengths: ties skip the first list's word, so the b's pair and a stays alone.
        {"a b", "b a", {{1, 0}}, {{1, 0}}},
        // Nothing in common: one to one when the counts are equal, nothing otherwise.
        {"a b c", "x y z", {}, {{0, 0}, {1, 1}, {2, 2}}},
        {"a b c", "x y", {}, {}},
        {"", "x", {}, {}},
        {"a", "", {}, {}},
        // The common prefix must not hide a later, different choice: [a] against [a a].
        {"a", "a a", {{0, 0}}, {{0, 0}}},
        {"a a", "a", {{0, 0}}, {{0, 0}}},
        // A tail of equal length after the last match.
        {"a b c", "a y z", {{0, 0}}, {{0, 0}, {1, 1}, {2, 2}}},
        // A leading gap before the first match.
        {"x b c", "y b c", {{1, 1}, {2, 2}}, {{0, 0}, {1, 1}, {2, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        EXPECT_EQ(WordAlignment::lcsAlign(words(c.first), words(c.second)), c.aligned);
        EXPECT_EQ(WordAlignment::pairWords(words(c.first), words(c.second)), c.paired);
    }
}

TEST(WordAlignment, MatchesTheFullTableWalkOnRandomTexts) {
    std::mt19937 random(20261216);
    for (int round = 0; round < 400; ++round) {
        // Few distinct words make many ties; lengths cross the 64-column word boundary.
        const int alphabet = 2 + round % 4;
        std::uniform_int_distribution<int> length(0, round < 200 ? 20 : 200);
        std::uniform_int_distribution<int> symbol(0, alphabet - 1);
        std::vector<std::string> a(static_cast<std::size_t>(length(random)));
        std::vector<std::string> b(static_cast<std::size_t>(length(random)));
        for (auto& w : a) w = std::string(1, static_cast<char>('a' + symbol(random)));
        for (auto& w : b) w = std::string(1, static_cast<char>('a' + symbol(random)));
        if (round % 3 == 0 && !b.empty()) a.insert(a.begin(), b.begin(), b.begin() + b.size() / 2);
        ASSERT_EQ(WordAlignment::lcsAlign(a, b), referenceAlign(a, b)) << "round " << round;
    }
}

}  // namespace
}  // namespace tarnovel
