#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Aligns two word sequences by their keys: one longest common subsequence, and the pairing
// of the words between its matches. Used to set the language model's words against the
// dictionary's decisions.
namespace tarnovel::WordAlignment {

using IndexPair = std::pair<std::size_t, std::size_t>;

// The index pairs (position in `first`, position in `second`) of one longest common
// subsequence, increasing in both positions. Where two ways are equally long the walk skips
// the word of `first`. Memory is one bit per cell; no table of counts is kept.
std::vector<IndexPair> lcsAlign(const std::vector<std::string>& first,
                                const std::vector<std::string>& second);

// The aligned pairs plus the words of every gap between two aligned pairs (and of the tail
// after the last) that have the same number of words on both sides, paired one to one.
// With no aligned pair the two lists pair one to one exactly when their lengths are equal.
std::vector<IndexPair> pairWords(const std::vector<std::string>& first,
                                 const std::vector<std::string>& second);

}  // namespace tarnovel::WordAlignment
