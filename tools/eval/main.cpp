// tarnovel-eval: scores the shipped resources on gold text.
//   tarnovel-eval [--resources DIR] [--variant ije|eka] [--no-context] [--errors N] GOLD.tsv
//   tarnovel-eval [--resources DIR] --all DATA_DIR
// GOLD.tsv holds `sent_id<TAB>text` lines with the right diacritics (or `sent_id<TAB>text<TAB>
// input` lines, whose input has words turned: ijekavian words written ekavian). Each text is stripped,
// corrected with Layer 1 (the dictionary) and Layer 1.5 (the context model), and compared
// word by word. --all scores every development set of the language data (DATA_DIR/eval)
// and prints one table.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/app_resources.hpp"
#include "engine/bcs_variant.hpp"
#include "engine/context_model.hpp"
#include "engine/dictionary_corrector.hpp"
#include "evaluation.hpp"

#ifndef TARNOVEL_DEFAULT_RESOURCES
#define TARNOVEL_DEFAULT_RESOURCES "resources"
#endif

namespace {

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--resources DIR] [--variant ije|eka] [--no-context] [--errors N] GOLD.tsv\n"
                 "       %s [--resources DIR] --all DATA_DIR\n",
                 program, program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarnovel;
    std::filesystem::path resources = TARNOVEL_DEFAULT_RESOURCES;
    std::string variant = "ije";
    bool useContext = true;
    std::size_t errorCount = 30;
    std::optional<std::filesystem::path> gold;
    std::optional<std::filesystem::path> data;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--resources" && i + 1 < argc) resources = argv[++i];
        else if (arg == "--variant" && i + 1 < argc) variant = argv[++i];
        else if (arg == "--all" && i + 1 < argc) data = argv[++i];
        else if (arg == "--no-context") useContext = false;
        else if (arg == "--errors" && i + 1 < argc) errorCount = std::strtoul(argv[++i], nullptr, 10);
        else if (!arg.empty() && arg[0] != '-' && !gold) gold = arg;
        else return usage(argv[0]);
    }
    if (gold.has_value() == data.has_value() || (variant != "ije" && variant != "eka")) return usage(argv[0]);
    AppResources::setDirectory(resources);
    try {
        if (data) {
            ContextModel model(resources / "context_model.sqlite");
            std::vector<std::pair<Evaluation::DevelopmentSet, Evaluation::Report>> rows;
            for (const auto& set : Evaluation::developmentSets()) {
                DictionaryCorrector dictionary(
                    set.variant, resources / ("dict_" + std::string(BCSVariants::rawValue(set.variant)) + ".sqlite"));
                rows.emplace_back(set, Evaluation::evaluate(Evaluation::readSet(set, *data), dictionary, &model, 0));
            }
            std::fputs(Evaluation::formatTable(rows).c_str(), stdout);
            return 0;
        }
        const auto lines = Evaluation::readGoldLines(*gold);
        DictionaryCorrector dictionary(variant == "ije" ? BCSVariant::ijekavica : BCSVariant::ekavica,
                                       resources / ("dict_" + variant + ".sqlite"));
        std::unique_ptr<ContextModel> model;
        if (useContext) model = std::make_unique<ContextModel>(resources / "context_model.sqlite");
        const auto report = Evaluation::evaluate(lines, dictionary, model.get(), errorCount);
        std::fputs(Evaluation::format(report).c_str(), stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarnovel-eval: %s\n", e.what());
        return 1;
    }
    return 0;
}
