/*
 * Tests SystemLog::write with printf-style arguments and SystemLog::ScopedSink. While a sink
 * object lives, each formatted line goes to its callback. When the sink is destroyed, whatever
 * sink was installed before it gets the lines again, so nested sinks stack.
 */
#include "platform/log/system_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnovel {
namespace {

TEST(SystemLog, FormatsLinesAndHandsThemToTheInstalledSink) {
    std::vector<std::string> lines;
    {
        SystemLog::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
        SystemLog::write("[Tarnovel] je/ije repairs not found at %s", "/tmp/x.sqlite");
        SystemLog::write("[Tarnovel] %d stems, %.1f s", 42, 1.25);
    }
    // Written after the sink's scope has ended, so it must not reach lines, which the count of two
    // checks.
    SystemLog::write("[Tarnovel] after the sink is gone");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[Tarnovel] je/ije repairs not found at /tmp/x.sqlite");
    // The test expects %.1f of 1.25 to print as 1.2.
    EXPECT_EQ(lines[1], "[Tarnovel] 42 stems, 1.2 s");
}

TEST(SystemLog, NestedSinksRestoreTheOuterOne) {
    std::vector<std::string> outer, inner;
    SystemLog::ScopedSink a([&](std::string_view line) { outer.emplace_back(line); });
    {
        SystemLog::ScopedSink b([&](std::string_view line) { inner.emplace_back(line); });
        SystemLog::write("[Tarnovel] one");
    }
    SystemLog::write("[Tarnovel] two");
    EXPECT_EQ(inner, std::vector<std::string>{"[Tarnovel] one"});
    EXPECT_EQ(outer, std::vector<std::string>{"[Tarnovel] two"});
}

}  // namespace
}  // namespace tarnovel
