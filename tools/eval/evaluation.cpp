/*
 * Scores correction on gold text: each line's input is stripped of diacritics with typedForm, then
 * corrected by the dictionary (Layer 1). When a model is given, the context model (Layer 1.5)
 * corrects it further. The word tokens that come out are compared position by position with the
 * gold's. readGold and readGoldLines parse tab-separated files, and readSet picks the reader a
 * development set needs. evaluate fills a Report with counts and the most frequent errors, and
 * format and formatTable turn reports into plain text and Markdown tables.
 */
#include "evaluation.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "engine/bcs_tokenizer.hpp"
#include "engine/context_model.hpp"
#include "engine/diacritic_mapper.hpp"
#include "engine/dictionary_corrector.hpp"
#include "engine/token_decision.hpp"
#include "engine/unicode_text.hpp"

namespace tarnovel::Evaluation {
namespace {

// Case is ignored by comparing lowercased forms; Accuracy.right uses this test, rightCase exact
// equality.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return UnicodeText::lowercased(a) == UnicodeText::lowercased(b);
}

// A word has diacritics exactly when stripping them changes it.
bool hasDiacritics(const std::string& word) { return DiacriticMapper::strip(word) != word; }

// Picks word decisions by the word test on their original text, returning their outputs when
// outputs is true, else their originals, which are the typed words.
std::vector<std::string> words(const std::vector<TokenDecision>& decisions, bool outputs) {
    std::vector<std::string> list;
    for (const auto& d : decisions)
        if (BCSTokenizer::isWord(d.original))
            list.push_back(outputs ? d.output : d.original);
    return list;
}

// rightCase implies right, since equal strings lowercase to equal strings.
void count(Accuracy& accuracy, const std::string& output, const std::string& gold) {
    if (sameIgnoringCase(output, gold)) ++accuracy.right;
    if (output == gold) ++accuracy.rightCase;
}

}  // namespace

std::vector<std::string> readGold(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw GoldError("cannot read " + path.string());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // A trailing carriage return from CRLF files is dropped so it does not end up in the text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        lines.push_back(UnicodeText::nfc(line.substr(tab + 1)));
    }
    // bad() separates a read error from the ordinary end of file that stops getline.
    if (in.bad()) throw GoldError("cannot read " + path.string());
    return lines;
}

std::vector<GoldLine> readGoldLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) throw GoldError("cannot read " + path.string());
    std::vector<GoldLine> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const auto second = line.find('\t', tab + 1);
        // With no second tab, the length npos takes the rest of the line; otherwise the gold is
        // the text between the two tabs, so "id<TAB>gold<TAB>input" gives gold "gold".
        std::string gold = UnicodeText::nfc(line.substr(tab + 1, second == std::string::npos ? second : second - tab - 1));
        // Without a second tab the input is the gold, so no word is turned; otherwise everything
        // after the second tab, further tabs included, is the input.
        std::string input = second == std::string::npos ? gold : UnicodeText::nfc(line.substr(second + 1));
        lines.push_back(GoldLine{std::move(gold), std::move(input)});
    }
    if (in.bad()) throw GoldError("cannot read " + path.string());
    return lines;
}

std::string typedForm(const std::string& gold) { return DiacriticMapper::strip(UnicodeText::nfc(gold)); }

// An empty whole gives 0 instead of dividing by zero; 1 of 3 gives 33.33.
double percent(std::size_t part, std::size_t whole) {
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

Report evaluate(const std::vector<std::string>& goldLines, DictionaryCorrector& dictionary,
                ContextModel* model, std::size_t errorCount) {
    std::vector<GoldLine> lines;
    lines.reserve(goldLines.size());
    // Input equals gold, so inputWords matches goldWords and turnedWords stays 0.
    for (const std::string& gold : goldLines) lines.push_back(GoldLine{gold, gold});
    return evaluate(lines, dictionary, model, errorCount);
}

Report evaluate(const std::vector<GoldLine>& goldLines, DictionaryCorrector& dictionary, ContextModel* model,
                std::size_t errorCount) {
    Report report;
    // Keyed by lowercased gold, lowercased output and Layer 1 kind; the map keeps keys sorted,
    // which fixes the order of ties after the stable sort below.
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> errors;
    for (const auto& [gold, input] : goldLines) {
        ++report.lines;
        std::vector<std::string> goldWords;
        // Gold and input are compared by index, so they must yield the same number of word tokens;
        // the check below skips lines where they do not.
        for (auto& token : BCSTokenizer::tokenize(gold))
            if (BCSTokenizer::isWordToken(token)) goldWords.push_back(std::move(token));
        std::vector<std::string> inputWords;
        for (auto& token : BCSTokenizer::tokenize(input))
            if (BCSTokenizer::isWordToken(token)) inputWords.push_back(std::move(token));
        // Layer 1 gets the input as typed without diacritics; Layer 1.5 starts from Layer 1's
        // result, so with no model both layers' outputs are the same.
        const CorrectionResult layer1 = dictionary.correct(typedForm(input));
        const CorrectionResult layer15 = model ? model->apply(layer1) : layer1;
        const auto typed = words(layer1.decisions, false);
        const auto out1 = words(layer1.decisions, true);
        const auto out15 = words(layer15.decisions, true);
        std::vector<TokenDecision::Kind> kinds;
        // kinds holds each word's Layer 1 kind at the same index as typed, out1 and out15.
        for (const auto& d : layer1.decisions)
            if (BCSTokenizer::isWord(d.original)) kinds.push_back(d.kind);
        // A line with mismatched word counts is left out of every word count, but report.lines has
        // already counted it.
        if (typed.size() != goldWords.size() || inputWords.size() != goldWords.size()) {
            std::fprintf(stderr, "tarnovel-eval: line %zu does not align with its typed form, skipped\n",
                         report.lines);
            continue;
        }
        for (std::size_t i = 0; i < goldWords.size(); ++i) {
            const std::string& g = goldWords[i];
            ++report.words;
            count(report.stripped, typed[i], g);
            count(report.layer1, out1[i], g);
            count(report.layer15, out15[i], g);
            const bool diacritic = hasDiacritics(g);
            const bool right1 = sameIgnoringCase(out1[i], g);
            const bool right15 = sameIgnoringCase(out15[i], g);
            // A turned word is one whose input differs exactly from the gold; it comes back when
            // the output matches the gold, case aside.
            if (inputWords[i] != g) {
                ++report.turnedWords;
                report.turnedRightLayer1 += right1;
                report.turnedRightLayer15 += right15;
            }
            if (diacritic) {
                ++report.diacriticWords;
                report.diacriticRightLayer1 += right1;
                report.diacriticRightLayer15 += right15;
            }
            // Every kind other than ambiguous and outOfVocab counts as decided.
            switch (kinds[i]) {
                case TokenDecision::Kind::ambiguous: ++report.ambiguous; break;
                case TokenDecision::Kind::outOfVocab: ++report.outOfVocab; break;
                default: ++report.decided; break;
            }
            // Only changed words are sorted: fixed, broke, or other, which covers wrong both
            // before and after as well as right both times with a change of case only.
            if (out1[i] != out15[i]) {
                if (right15 && !right1) ++report.contextFixed;
                else if (right1 && !right15) ++report.contextBroke;
                else ++report.contextOther;
            }
            // Errors are those left after Layer 1.5, case ignored, grouped by gold, output and
            // kind.
            if (!right15)
                ++errors[{UnicodeText::lowercased(g), UnicodeText::lowercased(out15[i]),
                          std::string(TokenDecision::rawValue(kinds[i]))}];
        }
    }
    for (const auto& [key, n] : errors)
        report.errors.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), n});
    // stable_sort by descending count keeps equal counts in the map's key order.
    std::stable_sort(report.errors.begin(), report.errors.end(),
                     [](const Error& a, const Error& b) { return a.count > b.count; });
    // An errorCount of 0 leaves no errors, as the --all run in main asks.
    if (report.errors.size() > errorCount) report.errors.resize(errorCount);
    return report;
}

std::string format(const Report& r) {
    char buffer[256];
    std::ostringstream out;
    // Each report line holds the label padded to 44 columns, the percent with two decimals, then
    // part and whole.
    auto line = [&](const char* label, std::size_t part, std::size_t whole) {
        std::snprintf(buffer, sizeof buffer, "%-44s %7.2f%%  (%zu of %zu)\n", label, percent(part, whole),
                      part, whole);
        out << buffer;
    };
    std::snprintf(buffer, sizeof buffer, "lines %zu, words %zu, words with diacritics %zu\n", r.lines,
                  r.words, r.diacriticWords);
    out << buffer;
    line("word accuracy, Layers 1+1.5", r.layer15.right, r.words);
    line("word accuracy, Layers 1+1.5, case-sensitive", r.layer15.rightCase, r.words);
    line("diacritic-word accuracy, Layers 1+1.5", r.diacriticRightLayer15, r.diacriticWords);
    line("word accuracy, Layer 1", r.layer1.right, r.words);
    line("word accuracy, Layer 1, case-sensitive", r.layer1.rightCase, r.words);
    line("diacritic-word accuracy, Layer 1", r.diacriticRightLayer1, r.diacriticWords);
    // Turned-word lines appear only when some compared word was turned.
    if (r.turnedWords > 0) {
        line("turned words back, Layers 1+1.5", r.turnedRightLayer15, r.turnedWords);
        line("turned words back, Layer 1", r.turnedRightLayer1, r.turnedWords);
    }
    line("word accuracy, left stripped", r.stripped.right, r.words);
    line("word accuracy, left stripped, case-sensitive", r.stripped.rightCase, r.words);
    line("Layer 1 decided", r.decided, r.words);
    line("Layer 1 ambiguous", r.ambiguous, r.words);
    line("Layer 1 out of vocabulary", r.outOfVocab, r.words);
    // The total changed is the sum of the three context counts.
    std::snprintf(buffer, sizeof buffer, "Layer 1.5 changed %zu words: %zu right, %zu wrong, %zu wrong either way\n",
                  r.contextFixed + r.contextBroke + r.contextOther, r.contextFixed, r.contextBroke,
                  r.contextOther);
    out << buffer;
    out << "most frequent errors (gold -> output, Layer 1 kind):\n";
    for (const auto& e : r.errors) {
        std::snprintf(buffer, sizeof buffer, "%6zu  %s -> %s (%s)\n", e.count, e.gold.c_str(),
                      e.output.c_str(), e.kind.c_str());
        out << buffer;
    }
    return out.str();
}

const std::vector<DevelopmentSet>& developmentSets() {
    // Built on the first call and shared by every later caller; only the last set has turned set.
    static const std::vector<DevelopmentSet> sets{
        {"news, ijekavian (UD Croatian-SET dev)", "hr_ud_dev.tsv", BCSVariant::ijekavica},
        {"tweets, ijekavian", "tweets_ije_dev.tsv", BCSVariant::ijekavica},
        {"news, ekavian (UD Serbian-SET dev)", "sr_ud_dev.tsv", BCSVariant::ekavica},
        {"tweets, ekavian", "tweets_eka_dev.tsv", BCSVariant::ekavica},
        {"news, ijekavian words turned ekavian", "hr_jeije_dev.tsv", BCSVariant::ijekavica, true},
    };
    return sets;
}

std::vector<GoldLine> readSet(const DevelopmentSet& set, const std::filesystem::path& dataDirectory) {
    const std::filesystem::path path = dataDirectory / "eval" / set.file;
    // Turned sets carry a third column, so readGoldLines reads them; the others use readGold with
    // each gold as its own input.
    if (set.turned) return readGoldLines(path);
    std::vector<GoldLine> lines;
    for (std::string& gold : readGold(path)) lines.push_back(GoldLine{gold, gold});
    return lines;
}

std::string formatTable(const std::vector<std::pair<DevelopmentSet, Report>>& rows) {
    std::ostringstream out;
    out << "| set | words | left stripped | Layer 1 | Layers 1 + 1.5 | case-sensitive | "
           "words with diacritics, Layer 1 | words with diacritics, Layers 1 + 1.5 |\n";
    out << "|---|---|---|---|---|---|---|---|\n";
    char buffer[512];
    for (const auto& [set, r] : rows) {
        // The first table skips turned sets; they go to a second table, which is written only if
        // some row is turned.
        if (set.turned) continue;
        std::snprintf(buffer, sizeof buffer, "| %s | %zu | %.2f%% | %.2f%% | %.2f%% | %.2f%% | %.2f%% | %.2f%% |\n",
                      set.name.c_str(), r.words, percent(r.stripped.right, r.words), percent(r.layer1.right, r.words),
                      percent(r.layer15.right, r.words), percent(r.layer15.rightCase, r.words),
                      percent(r.diacriticRightLayer1, r.diacriticWords),
                      percent(r.diacriticRightLayer15, r.diacriticWords));
        out << buffer;
    }
    if (std::none_of(rows.begin(), rows.end(), [](const auto& row) { return row.first.turned; })) return out.str();
    out << "\n| set | words | turned words | turned words back, Layer 1 | turned words back, Layers 1 + 1.5 | "
           "word accuracy, Layers 1 + 1.5 |\n";
    out << "|---|---|---|---|---|---|\n";
    for (const auto& [set, r] : rows) {
        if (!set.turned) continue;
        std::snprintf(buffer, sizeof buffer, "| %s | %zu | %zu | %.2f%% | %.2f%% | %.2f%% |\n", set.name.c_str(),
                      r.words, r.turnedWords, percent(r.turnedRightLayer1, r.turnedWords),
                      percent(r.turnedRightLayer15, r.turnedWords), percent(r.layer15.right, r.words));
        out << buffer;
    }
    return out.str();
}

}  // namespace tarnovel::Evaluation
