#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// Compiles the resource sources (sorted, tab-separated, xz-compressed text) into the
// read-only SQLite files the engine opens. The same sources always give the same bytes.
namespace tarnovel::ResourceCompiler {

class CompileError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The rows of a source file: every line that is not a "#" comment, split at tabs.
// Throws CompileError for a file that cannot be read or is not valid xz.
struct SourceLine {
    std::size_t number;  // 1-based line number in the decompressed text
    std::vector<std::string> fields;
};
std::vector<SourceLine> readSource(const std::filesystem::path& source);

// `form<TAB>frequency` lines -> table `entries` (stripped_form, diacritic_form, frequency).
void compileDictionary(const std::filesystem::path& source, const std::filesystem::path& output);

// `key<TAB>target` lines -> table `repairs` (key, target).
void compileRepairs(const std::filesystem::path& source, const std::filesystem::path& output);

// `stem form logprior log_default threshold enabled` and `stem form feature logp` lines ->
// tables `meta` and `weights`.
void compileContextModel(const std::filesystem::path& metaSource,
                         const std::filesystem::path& weightsSource,
                         const std::filesystem::path& output);

}  // namespace tarnovel::ResourceCompiler
