// The shipped resources as the application meets them: their size on disk, and the time
// from opening a variant's dictionary and the context model to the end of the first
// correction (what the first shortcut press waits for), beside a warm correction of the
// same text.
//
//   resources_bench [--quick] [--resources DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/app_resources.hpp"
#include "engine/bcs_variant.hpp"
#include "engine/context_model.hpp"
#include "engine/dictionary_corrector.hpp"

#ifndef TARNOVEL_DEFAULT_RESOURCES
#define TARNOVEL_DEFAULT_RESOURCES "resources"
#endif

namespace {

using namespace tarnovel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Messages as people type them: no diacritics, informal words, a name no dictionary knows
// (an unknown word makes the first correction read the repair table).
constexpr const char* kIjekavian =
    "Cao, necu moci doci veceras jer moram zavrsiti posao, ali sutra cu sigurno navratiti. "
    "Jesi li vidio sta su napisali o nasoj utakmici? Bas mi je zao sto nisi bio tu, "
    "bilo je stvarno lijepo i svi su pitali gdje si. Javi mi kad stignes kuci, pozdravi Pesordu.";
constexpr const char* kEkavian =
    "Cao, necu moci da dodjem veceras jer moram da zavrsim posao, ali sutra cu sigurno svratiti. "
    "Jesi li video sta su napisali o nasoj utakmici? Bas mi je zao sto nisi bio tu, "
    "bilo je stvarno lepo i svi su pitali gde si. Javi mi kad stignes kuci, pozdravi Pesordu.";

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    fs::path resources = TARNOVEL_DEFAULT_RESOURCES;
    int runs = 21;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) runs = 3;
        else if (std::strcmp(argv[i], "--resources") == 0 && i + 1 < argc) resources = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--quick] [--resources DIR]\n", argv[0]);
            return 2;
        }
    }
    AppResources::setDirectory(resources);
    std::uintmax_t dictionaries = 0;
    for (const char* name : {"dict_ije.sqlite", "dict_eka.sqlite", "jeije_repairs.sqlite", "context_model.sqlite"}) {
        std::error_code error;
        const auto size = fs::file_size(resources / name, error);
        if (error) {
            std::fprintf(stderr, "resources_bench: no %s in %s\n", name, resources.c_str());
            return 1;
        }
        std::printf("%-22s %8.1f MB\n", name, static_cast<double>(size) / 1e6);
        dictionaries += size;
    }
    std::printf("%-22s %8.1f MB (bound 100 MB)\n", "together", static_cast<double>(dictionaries) / 1e6);

    for (const BCSVariant variant : BCSVariants::all) {
        const fs::path dict = resources / ("dict_" + std::string(BCSVariants::rawValue(variant)) + ".sqlite");
        const char* text = variant == BCSVariant::ijekavica ? kIjekavian : kEkavian;
        std::vector<double> cold, warm;
        std::string corrected;
        for (int run = 0; run < runs; ++run) {
            const auto start = Clock::now();
            DictionaryCorrector dictionary(variant, dict);
            ContextModel model(resources / "context_model.sqlite");
            corrected = model.apply(dictionary.correct(text)).corrected;
            const auto first = Clock::now();
            model.apply(dictionary.correct(text));
            cold.push_back(milliseconds(first - start));
            warm.push_back(milliseconds(Clock::now() - first));
        }
        std::printf("%s: open + first correction %.1f ms (bound 50 ms), a warm correction %.2f ms, ratio %.0f "
                    "(medians of %d)\n",
                    std::string(BCSVariants::rawValue(variant)).c_str(), median(cold), median(warm),
                    median(cold) / std::max(median(warm), 1e-3), runs);
        std::printf("  %s\n", corrected.c_str());
    }
    AppResources::clear();
    return 0;
}
