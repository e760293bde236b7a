/*
 * Reads a JSON file under a byte cap, then parses the text into a tree whose objects and arrays
 * nest at most maxDepth levels.
 */
#include "lm/json_document.hpp"

#include <fstream>
#include <sstream>

namespace tarnovel::JsonDocument {

nlohmann::json parse(std::string_view text, const std::string& fileName, LmErrorCode code)
{
    bool tooDeep = false;
    // The parser itself keeps its own stack; only the tree it builds would be deep.
    const nlohmann::json::parser_callback_t bound = [&tooDeep](int depth, nlohmann::json::parse_event_t event,
                                                               nlohmann::json&) {
        // Returning false only drops this one value and parsing goes on, so the flag is what turns
        // the depth into an error; it is checked before is_discarded for that reason.
        if (depth > maxDepth
            && (event == nlohmann::json::parse_event_t::object_start
                || event == nlohmann::json::parse_event_t::array_start)) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    nlohmann::json document = nlohmann::json::parse(text, bound, false);
    if (tooDeep)
        throw LmError(code, fileName + " is nested more than " + std::to_string(maxDepth) + " levels deep");
    if (document.is_discarded())
        throw LmError(code, fileName + " is not valid JSON");
    return document;
}

std::string read(const std::filesystem::path& path, std::uintmax_t maxBytes, LmErrorCode code)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw LmError(LmErrorCode::fileUnreadable, path.string());
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // When the size cannot be queried, this check is skipped and the loop below enforces the cap;
    // the cap is shown in whole MB, e.g. 48 MB.
    if (!error && size > maxBytes)
        throw LmError(code, path.filename().string() + " is larger than " + std::to_string(maxBytes >> 20) + " MB");
    // Read at most one byte past the cap, in case the file grows while it is read.
    std::string bytes;
    char buffer[1 << 16];
    // The read that hits end of file fails but still leaves its partial chunk in gcount, which is
    // appended before the loop ends.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (bytes.size() > maxBytes)
            throw LmError(code, path.filename().string() + " is larger than " + std::to_string(maxBytes >> 20) + " MB");
    }
    return bytes;
}

}  // namespace tarnovel::JsonDocument
