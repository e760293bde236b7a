#include "platform/crash/process_memory.hpp"

#include "platform/crash/crash_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace tarnovel::platform {
namespace {

TEST(ProcessMemory, AddsAnonymousAndSwappedMemoryFromTheStatusFile) {
    struct Case {
        const char* name;
        const char* status;
        std::optional<std::uint64_t> bytes;
    };
    const Case cases[] = {
        {"both", "Name:\tx\nRssAnon:\t    2048 kB\nRssFile:\t 9999 kB\nVmSwap:\t    1024 kB\n", 3u << 20},
        {"no swap line", "RssAnon:\t512 kB\n", 512u << 10},
        {"no anonymous line", "VmRSS:\t512 kB\nVmSwap:\t0 kB\n", std::nullopt},
        {"not a number", "RssAnon:\tlots kB\n", std::nullopt},
        {"other unit", "RssAnon:\t512 MB\n", std::nullopt},
        {"prefix of another key", "RssAnonX:\t512 kB\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    testing::TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder.path() / "status";
        std::ofstream(file) << c.status;
        EXPECT_EQ(ProcessMemory::footprintBytes(file), c.bytes);
    }
    EXPECT_EQ(ProcessMemory::footprintBytes(folder.path() / "absent"), std::nullopt);
}

TEST(ProcessMemory, FollowsThisProcessesOwnAllocations) {
    const auto before = ProcessMemory::footprintBytes();
    ASSERT_TRUE(before.has_value());
    std::vector<char> block(64 << 20, 1);  // touched, so resident
    const auto after = ProcessMemory::footprintBytes();
    ASSERT_TRUE(after.has_value());
    EXPECT_GE(*after, *before + (48u << 20));
    EXPECT_EQ(block[12345], 1);
}

}  // namespace
}  // namespace tarnovel::platform
