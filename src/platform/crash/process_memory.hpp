#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// The memory this process holds for itself: its anonymous pages, resident or swapped out
// ("RssAnon" + "VmSwap" of /proc/self/status). Pages of mapped files (such as model weights)
// are left out, since the system can drop and re-read them.
namespace tarnovel::platform::ProcessMemory {

// In bytes; none when the status file cannot be read or lacks "RssAnon".
std::optional<std::uint64_t> footprintBytes(const std::filesystem::path& status = "/proc/self/status");

}  // namespace tarnovel::platform::ProcessMemory
