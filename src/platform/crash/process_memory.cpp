/*
 * Reads a /proc status-style file line by line and sums its RssAnon and VmSwap values, both given
 * in kB, as bytes. A missing VmSwap counts as zero; a missing RssAnon, or a file that cannot be
 * opened, gives none.
 */
#include "platform/crash/process_memory.hpp"

#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

namespace tarnovel::platform::ProcessMemory {
namespace {

// "RssAnon:	   1234 kB" -> 1234 * 1024
std::optional<std::uint64_t> kibibytes(std::string_view line, std::string_view key) {
    // The key must be followed directly by ':', so a line such as "RssAnonX: 5 kB" does not match.
    if (line.substr(0, key.size()) != key || line.size() <= key.size() || line[key.size()] != ':') return std::nullopt;
    std::string_view rest = line.substr(key.size() + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end == rest.data()) return std::nullopt;
    // The only trailer accepted is exactly " kB"; for example, "VmSwap:\t  12 kB" gives 12 * 1024
    // = 12288.
    if (std::string_view(end, rest.data() + rest.size() - end) != " kB") return std::nullopt;
    return value * 1024;
}

}  // namespace

std::optional<std::uint64_t> footprintBytes(const std::filesystem::path& status) {
    std::ifstream in(status);
    if (!in) return std::nullopt;
    std::optional<std::uint64_t> anonymous, swapped;
    std::string line;
    while (std::getline(in, line)) {
        // If a key appears twice, the later line wins.
        if (auto value = kibibytes(line, "RssAnon")) anonymous = value;
        if (auto value = kibibytes(line, "VmSwap")) swapped = value;
    }
    if (!anonymous) return std::nullopt;
    return *anonymous + swapped.value_or(0);
}

}  // namespace tarnovel::platform::ProcessMemory
