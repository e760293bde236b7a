#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Small SQLite databases in the engine's formats, written by tests and benchmarks.
namespace tarnovel::fixture {

// A fresh directory under the system's temporary folder, removed with its contents.
class TempDir final {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs `sql` (any number of statements) on a new or existing database; throws on failure.
void execute(const std::filesystem::path& database, const std::string& sql);

struct Entry {
    std::string stripped;
    std::string form;
    std::int64_t frequency;
};
void writeDictionary(const std::filesystem::path& database, const std::vector<Entry>& entries);

void writeRepairs(const std::filesystem::path& database,
                  const std::vector<std::pair<std::string, std::string>>& repairs);

struct MetaRow {
    std::string stem;
    std::string form;
    double logprior;
    double logDefault;
    std::optional<double> threshold;  // none is stored as NULL
    int enabled = 1;
};
struct WeightRow {
    std::string stem;
    std::string form;
    std::string feature;
    double logp;
};
void writeContextModel(const std::filesystem::path& database, const std::vector<MetaRow>& meta,
                       const std::vector<WeightRow>& weights);

}  // namespace tarnovel::fixture
