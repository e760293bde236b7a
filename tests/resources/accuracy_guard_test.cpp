// Guards the correction quality of the shipped resources on the development sets of the
// shared language data; skipped where that data is not beside the source tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "engine/app_resources.hpp"
#include "engine/context_model.hpp"
#include "engine/dictionary_corrector.hpp"
#include "evaluation.hpp"

namespace tarnovel {
namespace {

namespace fs = std::filesystem;

constexpr double kAllowedDrop = 0.2;

// Word accuracy and accuracy on words with diacritics (letter case ignored) with Layers 1
// and 1.5, as recorded in the README, and the smallest word count that shows the whole set
// was read; for a set with turned words, the share of them that comes back.
struct Recorded {
    const char* file;
    double accuracy;
    double diacriticAccuracy;
    std::size_t minWords;
    double turnedBack = 0.0;
};

void PrintTo(const Recorded& recorded, std::ostream* out) { *out << recorded.file; }

class AccuracyGuardTest : public ::testing::TestWithParam<Recorded> {};

TEST_P(AccuracyGuardTest, DevelopmentSetAccuracyHolds) {
    const Recorded& recorded = GetParam();
    const fs::path gold = fs::path(TARNOVEL_SHARED_DATA) / "eval" / recorded.file;
    if (!fs::exists(gold)) GTEST_SKIP() << "no development set at " << gold << " (the shared language data is absent)";
    const Evaluation::DevelopmentSet* set = nullptr;
    for (const auto& s : Evaluation::developmentSets())
        if (s.file == recorded.file) set = &s;
    ASSERT_NE(set, nullptr);
    const fs::path resources = fs::path(TARNOVEL_BINARY_DIR) / "resources";
    AppResources::setDirectory(resources);
    DictionaryCorrector dictionary(set->variant,
                                   resources / ("dict_" + std::string(BCSVariants::rawValue(set->variant)) + ".sqlite"));
    ContextModel model(resources / "context_model.sqlite");
    const auto report = Evaluation::evaluate(Evaluation::readSet(*set, TARNOVEL_SHARED_DATA), dictionary, &model);
    AppResources::clear();
    std::fputs(Evaluation::format(report).c_str(), stdout);

    EXPECT_GT(report.words, recorded.minWords);
    EXPECT_GE(Evaluation::percent(report.layer15.right, report.words), recorded.accuracy - kAllowedDrop);
    EXPECT_GE(Evaluation::percent(report.diacriticRightLayer15, report.diacriticWords),
              recorded.diacriticAccuracy - kAllowedDrop);
    if (set->turned) {
        EXPECT_GT(report.turnedWords, 800u);
        EXPECT_GE(Evaluation::percent(report.turnedRightLayer15, report.turnedWords), recorded.turnedBack - kAllowedDrop);
    }
    // The context model must fix far more words than it breaks. (The news sets leave it the
    // fewest easy words, since the dictionary decides most of them itself. Turned words give
    // it contexts no text has, so that set only guards its figures.)
    if (!set->turned) EXPECT_GE(report.contextFixed, 3 * report.contextBroke);
}

INSTANTIATE_TEST_SUITE_P(Sets, AccuracyGuardTest,
                         ::testing::Values(Recorded{"hr_ud_dev.tsv", 99.58, 98.12, 19000},
                                           Recorded{"tweets_ije_dev.tsv", 98.68, 93.83, 17000},
                                           Recorded{"sr_ud_dev.tsv", 99.60, 98.09, 10000},
                                           Recorded{"tweets_eka_dev.tsv", 99.01, 95.10, 13000},
                                           Recorded{"hr_jeije_dev.tsv", 99.15, 97.19, 12000, 93.46}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             std::erase(name, '_');
                             return name;
                         });

}  // namespace
}  // namespace tarnovel
