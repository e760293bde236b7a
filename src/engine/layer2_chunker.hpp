#pragma once

#include <string>
#include <string_view>
#include <vector>

// Cutting a text into chunks of at most `budget` characters (grapheme clusters) for the
// language model: lines stay whole where they fit, long lines split after sentence ends, an
// over-long sentence is cut at its last fitting space, and pieces are packed greedily into
// chunks joined by line feeds. A budget below 1 is treated as 1.
namespace tarnovel::Layer2Chunker {

inline constexpr int kEngineBudget = 400;

std::vector<std::string> chunkLines(std::string_view text, int budget);
// `line` holds no line feed. The empty line gives one empty piece.
std::vector<std::string> splitLongLine(std::string_view line, int budget);
// Splits after every ".", "!" or "?" directly followed by white space, dropping that space.
std::vector<std::string> sentencePieces(std::string_view line);

}  // namespace tarnovel::Layer2Chunker
