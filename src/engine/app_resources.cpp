/*
 * Resolves resource names to files through one registry guarded by a mutex. A file set with
 * setFile wins over the resource folder. A name is looked up only when it and its type are plain
 * file names. path joins name and type as "<name>.<type>", then checks outside the lock that the
 * result is a regular file.
 */
#include "engine/app_resources.hpp"

#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace tarnovel::AppResources {
namespace {

struct Registry {
    std::mutex mutex;
    std::optional<std::filesystem::path> directory;
    std::map<std::string, std::filesystem::path, std::less<>> files;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// A resource name never reaches outside the resource folder.
bool isPlainName(std::string_view text) {
    // Rejects the empty text, ".", "..", any '/' and an embedded NUL, so "../x" or "a/b" yields no
    // path.
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

std::string fileName(std::string_view name, std::string_view type) {
    std::string result(name);
    if (!type.empty()) {
        result += '.';
        // An empty type gives the bare name: ("README", "") becomes "README", and ("font", "ttf")
        // becomes "font.ttf".
        result += type;
    }
    return result;
}

}  // namespace

void setDirectory(std::filesystem::path directory) {
    std::lock_guard lock(registry().mutex);
    registry().directory = std::move(directory);
}

void setFile(std::string_view name, std::string_view type, std::filesystem::path file) {
    std::lock_guard lock(registry().mutex);
    registry().files[fileName(name, type)] = std::move(file);
}

void clear() {
    std::lock_guard lock(registry().mutex);
    registry().directory.reset();
    registry().files.clear();
}

std::optional<std::filesystem::path> path(std::string_view name, std::string_view type) {
    if (!isPlainName(name) || (!type.empty() && !isPlainName(type))) return std::nullopt;
    const std::string file = fileName(name, type);
    std::filesystem::path candidate;
    {
        std::lock_guard lock(registry().mutex);
        if (const auto found = registry().files.find(file); found != registry().files.end()) {
            candidate = found->second;
        } else if (registry().directory) {
            candidate = *registry().directory / file;
        } else {
            return std::nullopt;
        }
    }
    std::error_code error;
    // With the error_code overload, a missing or unreadable file does not throw: any error counts
    // as absent.
    if (!std::filesystem::is_regular_file(candidate, error)) return std::nullopt;
    return candidate;
}

}  // namespace tarnovel::AppResources
