#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/bcs_variant.hpp"

namespace tarnovel {
class DictionaryCorrector;
class ContextModel;
}  // namespace tarnovel

// Scores the correction layers on gold text: every gold line is stripped of its diacritics
// (as a user would type it), corrected, and compared word by word with the gold.
namespace tarnovel::Evaluation {

class GoldError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The texts of `sent_id<TAB>text` lines; lines without a tab are skipped. Throws GoldError
// when the file cannot be read.
std::vector<std::string> readGold(const std::filesystem::path& path);

// A gold text and the text a user typed for it, before its diacritics are stripped: the same
// text, or one with some words turned (ijekavian words written ekavian).
struct GoldLine {
    std::string gold;
    std::string input;
};

// `sent_id<TAB>gold<TAB>input` lines (a line without the input has the gold as its input);
// lines without a tab are skipped. Throws GoldError when the file cannot be read.
std::vector<GoldLine> readGoldLines(const std::filesystem::path& path);

// Counts over word tokens (alphabetic tokens) of the gold text.
struct Accuracy {
    std::size_t right = 0;      // letter case ignored
    std::size_t rightCase = 0;  // letter case too
};

struct Error {
    std::string gold;
    std::string output;
    std::string kind;  // the Layer 1 kind of the word
    std::size_t count = 0;
};

struct Report {
    std::size_t lines = 0;
    std::size_t words = 0;
    std::size_t diacriticWords = 0;  // gold words with č ć š ž đ
    Accuracy stripped;               // leaving the typed text as it is
    Accuracy layer1;
    Accuracy layer15;                // Layers 1 and 1.5
    std::size_t diacriticRightLayer1 = 0;
    std::size_t diacriticRightLayer15 = 0;
    // Layer 1 decisions of the words.
    std::size_t decided = 0;
    std::size_t ambiguous = 0;
    std::size_t outOfVocab = 0;
    // Words whose output Layer 1.5 changed: now right, now wrong, wrong before and after.
    std::size_t contextFixed = 0;
    std::size_t contextBroke = 0;
    std::size_t contextOther = 0;
    // Words whose input differs from the gold (turned words), and how many of them come back
    // as in the gold (letter case ignored).
    std::size_t turnedWords = 0;
    std::size_t turnedRightLayer1 = 0;
    std::size_t turnedRightLayer15 = 0;
    std::vector<Error> errors;  // after Layers 1 and 1.5, most frequent first
};

// `model` may be null (Layer 1 alone).
Report evaluate(const std::vector<GoldLine>& goldLines, DictionaryCorrector& dictionary, ContextModel* model,
                std::size_t errorCount = 30);
// Gold lines typed as they stand, only without diacritics.
Report evaluate(const std::vector<std::string>& goldLines, DictionaryCorrector& dictionary,
                ContextModel* model, std::size_t errorCount = 30);

// The gold line as typed without diacritics: č ć -> c, š -> s, ž -> z, đ -> dj, capitals alike.
std::string typedForm(const std::string& gold);

double percent(std::size_t part, std::size_t whole);

// A human-readable report.
std::string format(const Report& report);

// One development set of the language data: its file under the data folder's eval/ and the
// variant whose dictionary corrects it.
struct DevelopmentSet {
    std::string name;
    std::string file;
    BCSVariant variant;
    bool turned = false;  // its lines hold an input with turned words
};

// News and tweets, ijekavian and ekavian, and the news with ijekavian words turned ekavian.
const std::vector<DevelopmentSet>& developmentSets();

// The lines of a set, read as its kind requires.
std::vector<GoldLine> readSet(const DevelopmentSet& set, const std::filesystem::path& dataDirectory);

// One row per set (word accuracy left stripped, with Layer 1 and with Layers 1 + 1.5,
// case-sensitive, words with diacritics), as a Markdown table; the sets with turned words in
// a second table (turned words that come back, word accuracy).
std::string formatTable(const std::vector<std::pair<DevelopmentSet, Report>>& rows);

}  // namespace tarnovel::Evaluation
