// Layers 1 and 1.5 over a text of 10,000 words, warm (memo filled) and cold (opening the
// databases plus the first correction), as ratios to tokenizing and stripping the same
// text in the same run: the floor that every layer pays.
//
//   engine_bench [--quick] [--words N] [--dict PATH --context PATH]
//
// Without --dict the dictionary and context model are synthetic, built in a temporary
// folder from a fixed seed. The text is drawn from the dictionary's most frequent forms.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/bcs_tokenizer.hpp"
#include "engine/context_model.hpp"
#include "engine/diacritic_mapper.hpp"
#include "engine/dictionary_corrector.hpp"
#include "engine/token_key.hpp"
#include "engine/unicode_text.hpp"
#include "sqlite_fixture.hpp"

namespace {

using namespace tarnovel;
using Clock = std::chrono::steady_clock;

// --context counts only together with --dict: without a dictionary, main builds synthetic
// resources and sets the context path to its own file.
struct Options {
    bool quick = false;
    int words = 10000;
    std::optional<std::filesystem::path> dict;
    std::optional<std::filesystem::path> context;
};

// buildText weights each form by its position here, so the order matters.
struct Vocabulary {
    std::vector<std::string> forms;  // by rank, most frequent first
};

// Each of the one to four syllables is an onset and a vowel. The onsets include letters with
// diacritics and digraphs such as "dž" and "lj", so many forms have a stripped spelling that
// differs from them.
std::string syllableWord(std::mt19937& random) {
    static const std::vector<std::string> onsets{"b", "c", "č", "ć", "d", "dž", "đ", "g", "k",  "l", "lj", "m", "n",
                                                 "nj", "p", "r", "s", "š", "t", "v", "z", "ž", "j", "h", "st", "pr"};
    static const std::vector<std::string> vowels{"a", "e", "i", "o", "u", "ije", "je"};
    std::uniform_int_distribution<int> syllables(1, 4);
    std::uniform_int_distribution<std::size_t> onset(0, onsets.size() - 1);
    std::uniform_int_distribution<std::size_t> vowel(0, vowels.size() - 1);
    std::string word;
    const int count = syllables(random);
    for (int i = 0; i < count; ++i) word += onsets[onset(random)] + vowels[vowel(random)];
    return word;
}

// A dictionary of Zipf-distributed forms in which about one key in eight has a competing
// spelling, and a context model for those keys.
Vocabulary buildSynthetic(const std::filesystem::path& dict, const std::filesystem::path& repairs,
                          const std::filesystem::path& context, std::mt19937& random) {
    // Draws until there are 20,000 distinct forms; the set rejects repeated draws.
    constexpr int kForms = 20000;
    std::set<std::string> seen;
    Vocabulary vocabulary;
    while (static_cast<int>(vocabulary.forms.size()) < kForms) {
        std::string form = syllableWord(random);
        if (seen.insert(form).second) vocabulary.forms.push_back(std::move(form));
    }

    std::vector<fixture::Entry> entries;
    std::vector<fixture::MetaRow> meta;
    std::vector<fixture::WeightRow> weights;
    std::uniform_int_distribution<int> divisor(2, 40);
    std::uniform_int_distribution<std::size_t> anyForm(0, 300);
    for (std::size_t rank = 0; rank < vocabulary.forms.size(); ++rank) {
        const std::string& form = vocabulary.forms[rank];
        const std::string stripped = DiacriticMapper::strip(form);
        // The frequency falls with rank: rank 0 gets 5,000,001, rank 9 gets 500,001, and the last,
        // rank 19,999, gets 251.
        const auto frequency = static_cast<std::int64_t>(5'000'000.0 / static_cast<double>(rank + 1)) + 1;
        entries.push_back({stripped, form, frequency});
        // Ranks 3, 11, 19 and so on qualify, and only those whose stripped spelling differs get a
        // second entry under the same key: the plain spelling, at the form's frequency divided by
        // 2 to 40. Rank 3, with 1,250,001 and a divisor of 10, gives 125,000.
        if (rank % 8 == 3 && stripped != form) {
            entries.push_back({stripped, stripped, frequency / divisor(random)});
            for (const std::string& candidate : {form, stripped}) {
                // Each competing key gets one row per candidate: the log of 0.6 for the diacritic
                // form and of 0.4 for the plain one, with the same -4.0 and 0.7 for both.
                meta.push_back({stripped, candidate, std::log(candidate == form ? 0.6 : 0.4), -4.0, 0.7});
                // Twelve weight rows per candidate alternate between the p-1= and b= prefixes.
                // Each holds the key of one of the 301 most frequent forms and is weighted -0.5
                // for the diacritic form and -3.0 for the plain one.
                for (int f = 0; f < 12; ++f) {
                    const std::string neighbour = TokenKey::of(vocabulary.forms[anyForm(random)]);
                    weights.push_back({stripped, candidate, (f % 2 ? "b=" : "p-1=") + neighbour,
                                       candidate == form ? -0.5 : -3.0});
                }
            }
        }
    }
    fixture::writeDictionary(dict, entries);
    // The repairs database holds just these two fixed pairs.
    fixture::writeRepairs(repairs, {{"mleko", "mlijeko"}, {"dete", "dijete"}});
    fixture::writeContextModel(context, meta, weights);
    return vocabulary;
}

// The most frequent forms of a given dictionary, to draw a text from.
Vocabulary topForms(const std::filesystem::path& dict, int count) {
    Vocabulary vocabulary;
    sqlite3* handle = nullptr;
    // SQLite usually hands back a handle even when opening fails, so it is closed before the empty
    // vocabulary is returned; main then reports that the dictionary has no forms.
    if (sqlite3_open_v2(dict.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        return vocabulary;
    }
    sqlite3_stmt* statement = nullptr;
    // A form listed under several keys is ranked by the sum of its frequencies over all of them.
    const char* query =
        "SELECT diacritic_form FROM entries GROUP BY diacritic_form ORDER BY SUM(frequency) DESC LIMIT ?";
    if (sqlite3_prepare_v2(handle, query, -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_int(statement, 1, count);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* form = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            // Null and non-word forms are skipped, so fewer than count forms can come back.
            if (form != nullptr && BCSTokenizer::isWordToken(form) && *form != '\0') vocabulary.forms.emplace_back(form);
        }
    }
    // Finalizing a statement that stayed null because preparing failed does nothing in SQLite.
    sqlite3_finalize(statement);
    sqlite3_close_v2(handle);
    return vocabulary;
}

std::string buildText(const Vocabulary& vocabulary, int words, std::mt19937& random) {
    // Zipf over the forms, typed without diacritics; sentences with commas and line breaks,
    // and a few words the dictionary does not know.
    std::vector<double> weights(vocabulary.forms.size());
    // The weights are 1, 1/2, 1/3 and so on: the most frequent form is drawn twice as often as the
    // second and ten times as often as the tenth.
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    std::uniform_int_distribution<int> percent(0, 99);
    std::string text;
    bool sentenceStart = true;
    for (int i = 0; i < words; ++i) {
        // About 3 words in 100 are made up from "xq", i modulo 97 and "zz", so word 150 is
        // "xq53zz"; these are not stripped.
        std::string word = percent(random) < 3 ? "xq" + std::to_string(i % 97) + "zz"
                                               : DiacriticMapper::strip(vocabulary.forms[pick(random)]);
        // Only the first byte is raised, so a word that starts a sentence gets a capital only when
        // that byte is an ASCII letter.
        if (sentenceStart && !word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        text += word;
        const int roll = percent(random);
        // A second roll picks what follows the word: 0 to 5 a full stop, 6 and 7 a question mark
        // and a line break, 8 to 13 a comma, and the rest a space. The text therefore ends with
        // one of these.
        if (roll < 6) {
            text += ". ";
            sentenceStart = true;
        } else if (roll < 8) {
            text += "?\n";
            sentenceStart = true;
        } else if (roll < 14) {
            text += ", ";
            sentenceStart = false;
        } else {
            text += " ";
            sentenceStart = false;
        }
    }
    return text;
}

// Returns the middle time after sorting. With an even count it is the later of the two middle
// times, so with the two cold runs of --quick it is the slower run.
double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--quick") {
            options.quick = true;
        } else if (argument == "--words" && i + 1 < argc) {
            // Zero, a negative number or text that is not a number becomes one word.
            options.words = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--dict" && i + 1 < argc) {
            options.dict = argv[++i];
        } else if (argument == "--context" && i + 1 < argc) {
            options.context = argv[++i];
        } else {
            std::fprintf(stderr, "usage: engine_bench [--quick] [--words N] [--dict PATH [--context PATH]]\n");
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> parsed = parse(argc, argv);
    if (!parsed) return 2;
    Options options = *parsed;
    if (options.quick) options.words = std::min(options.words, 1000);
    const int runs = options.quick ? 3 : 15;
    const int coldRuns = options.quick ? 2 : 7;

    // A fixed seed gives the same synthetic resources and the same text on every run.
    std::mt19937 random(20240611);
    fixture::TempDir folder;
    const auto dictPath = options.dict.value_or(folder / "dict_ije.sqlite");
    std::optional<std::filesystem::path> contextPath = options.context;
    Vocabulary vocabulary;
    if (!options.dict) {
        contextPath = folder / "context_model.sqlite";
        vocabulary = buildSynthetic(dictPath, folder / "jeije_repairs.sqlite", *contextPath, random);
    } else {
        vocabulary = topForms(dictPath, 20000);
        if (vocabulary.forms.empty()) {
            std::fprintf(stderr, "engine_bench: no forms in %s\n", dictPath.c_str());
            return 1;
        }
    }
    const std::string text = buildText(vocabulary, options.words, random);

    try {
        // Testing bytes gives the summed sizes a use, so the tokenizing and stripping are not
        // dropped as dead work; writing the empty string prints nothing.
        const double floorMs = medianMs(runs, [&] {
            std::size_t bytes = 0;
            for (const std::string& token : BCSTokenizer::tokenize(text)) bytes += DiacriticMapper::strip(token).size();
            if (bytes == 0) std::fputs("", stderr);
        });

        // The context model works on the dictionary's result, so it runs second, and only when a
        // context path is known.
        auto correctOnce = [&](DictionaryCorrector& dictionary, ContextModel* model) {
            CorrectionResult result = dictionary.correct(text);
            if (model != nullptr) result = model->apply(result);
            return result;
        };

        DictionaryCorrector warmDictionary(BCSVariant::ijekavica, dictPath);
        std::unique_ptr<ContextModel> warmModel;
        if (contextPath) warmModel = std::make_unique<ContextModel>(*contextPath);
        // This first correction runs outside the timing and fills the warm corrector's memo; its
        // decisions are the ones counted in the report.
        const CorrectionResult first = correctOnce(warmDictionary, warmModel.get());
        const double warmMs = medianMs(runs, [&] { correctOnce(warmDictionary, warmModel.get()); });
        // Each cold run constructs both objects anew, so opening the databases and a first
        // correction on a fresh corrector are timed together.
        const double coldMs = medianMs(coldRuns, [&] {
            DictionaryCorrector dictionary(BCSVariant::ijekavica, dictPath);
            std::unique_ptr<ContextModel> model;
            if (contextPath) model = std::make_unique<ContextModel>(*contextPath);
            correctOnce(dictionary, model.get());
        });

        std::map<TokenDecision::Kind, int> kinds;
        // operator[] starts a missing kind at zero, so a kind that never occurs prints as 0.
        for (const TokenDecision& decision : first.decisions) ++kinds[decision.kind];
        std::printf("engine_bench: %d words, %zu characters, %s resources%s\n", options.words,
                    UnicodeText::characterCount(text), options.dict ? "given" : "synthetic",
                    contextPath ? " with context model" : "");
        std::printf("  decisions: %d deterministic, %d unchanged, %d ambiguous, %d out of vocabulary\n",
                    kinds[TokenDecision::Kind::deterministic], kinds[TokenDecision::Kind::unchanged],
                    kinds[TokenDecision::Kind::ambiguous], kinds[TokenDecision::Kind::outOfVocab]);
        std::printf("  floor (tokenize + strip):           %9.2f ms\n", floorMs);
        std::printf("  warm  (layers 1 + 1.5):             %9.2f ms   ratio %6.1f\n", warmMs, warmMs / floorMs);
        std::printf("  cold  (open + first correction):    %9.2f ms   ratio %6.1f\n", coldMs, coldMs / floorMs);
    } catch (const std::exception& error) {
        // Any exception from the timed work or the report ends the program with status 1.
        std::fprintf(stderr, "engine_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
