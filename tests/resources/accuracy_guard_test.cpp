// Guards the correction quality of the shipped resources on the development set of the
// shared language data; skipped where that data is not beside the source tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "engine/app_resources.hpp"
#include "engine/context_model.hpp"
#include "engine/dictionary_corrector.hpp"
#include "evaluation.hpp"

namespace tarnovel {
namespace {

namespace fs = std::filesystem;

// Word accuracy (letter case ignored) with Layers 1 and 1.5, as recorded in the README.
constexpr double kRecordedAccuracy = 99.53;
constexpr double kRecordedDiacriticAccuracy = 97.68;
constexpr double kAllowedDrop = 0.2;

TEST(AccuracyGuardTest, DevelopmentSetAccuracyHolds) {
    const fs::path gold = fs::path(TARNOVEL_SHARED_DATA) / "eval" / "hr_ud_dev.tsv";
    if (!fs::exists(gold)) GTEST_SKIP() << "no development set at " << gold << " (the shared language data is absent)";
    const fs::path resources = fs::path(TARNOVEL_BINARY_DIR) / "resources";
    AppResources::setDirectory(resources);
    DictionaryCorrector dictionary(BCSVariant::ijekavica, resources / "dict_ije.sqlite");
    ContextModel model(resources / "context_model.sqlite");
    const auto report = Evaluation::evaluate(Evaluation::readGold(gold), dictionary, &model);
    AppResources::clear();
    std::fputs(Evaluation::format(report).c_str(), stdout);

    EXPECT_GT(report.words, 19000u);
    EXPECT_GE(Evaluation::percent(report.layer15.right, report.words), kRecordedAccuracy - kAllowedDrop);
    EXPECT_GE(Evaluation::percent(report.diacriticRightLayer15, report.diacriticWords),
              kRecordedDiacriticAccuracy - kAllowedDrop);
    // The context model must fix far more words than it breaks.
    EXPECT_GT(report.contextFixed, 4 * report.contextBroke);
}

}  // namespace
}  // namespace tarnovel
