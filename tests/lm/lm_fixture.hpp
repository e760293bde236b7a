/*
 * Locates the committed tiny model under the source tree and reads files as raw text.
 * expectedValues parses expected.json on its first call and keeps it in a function-local static,
 * so every test in the process shares one parsed document.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

// The committed tiny model and the values its reference forward pass produced.
namespace tarnovel::testing {

inline std::filesystem::path fixtureDirectory()
{
    return std::filesystem::path(TARNOVEL_SOURCE_DIR) / "tests/lm/fixture";
}

inline std::filesystem::path tinyModelDirectory()
{
    return fixtureDirectory() / "tiny_model";
}

inline std::string readText(const std::filesystem::path& path)
{
    // Binary mode returns the file's bytes unchanged, with no newline translation.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline const nlohmann::json& expectedValues()
{
    static const nlohmann::json values = nlohmann::json::parse(readText(fixtureDirectory() / "expected.json"));
    return values;
}

}  // namespace tarnovel::testing
