// tarnovel-resource-compiler: compiles one resource source into its SQLite file.
//   tarnovel-resource-compiler dictionary SOURCE.tsv.xz OUT.sqlite
//   tarnovel-resource-compiler repairs SOURCE.tsv.xz OUT.sqlite
//   tarnovel-resource-compiler context META.tsv.xz WEIGHTS.tsv.xz OUT.sqlite
#include <cstdio>
#include <string>

#include "resource_compiler.hpp"

int main(int argc, char** argv) {
    using namespace tarnovel::ResourceCompiler;
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "dictionary" && argc == 4) {
            compileDictionary(argv[2], argv[3]);
        } else if (mode == "repairs" && argc == 4) {
            compileRepairs(argv[2], argv[3]);
        } else if (mode == "context" && argc == 5) {
            compileContextModel(argv[2], argv[3], argv[4]);
        } else {
            std::fprintf(stderr,
                         "usage: %s dictionary|repairs SOURCE OUT | context META WEIGHTS OUT\n",
                         argv[0]);
            return 2;
        }
    } catch (const CompileError& e) {
        std::fprintf(stderr, "tarnovel-resource-compiler: %s\n", e.what());
        return 1;
    }
    return 0;
}
