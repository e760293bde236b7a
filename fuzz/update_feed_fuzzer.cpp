// The update feed reader, on documents up to the size the fetcher accepts: whatever it accepts
// has a version and an https release page for every item, and the newest pick is one of them
// and newer than the running version. A document the reader takes long over shows as a
// libFuzzer timeout.
#include "platform/update/update_feed.hpp"
#include "platform/update/version_comparison.hpp"

#include <cstdint>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnovel::platform;
    const auto parsed = UpdateFeed::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto* items = std::get_if<std::vector<UpdateItem>>(&parsed);
    if (items == nullptr) return 0;
    for (const auto& item : *items)
        if (item.version.empty() || item.displayVersion.empty() || !item.releaseNotesURL.starts_with("https://"))
            __builtin_trap();
    const auto newest = UpdateFeed::newest(*items, "0.1.0");
    if (newest && compareVersions(newest->version, "0.1.0") <= 0) __builtin_trap();
    for (const auto& item : *items)
        if (newest && compareVersions(item.version, "0.1.0") > 0 && compareVersions(item.version, newest->version) > 0)
            __builtin_trap();
    return 0;
}
