/*
 * Checks how the build settings bundle becomes the feedback upload address and token. endpointFrom
 * takes the FeedbackHost string and trims spaces and tabs but not line breaks. It adds https to a
 * bare host and allows plain http only to loopback. It gives no endpoint for a blank value, a
 * space inside the value, a missing host or the template host, and logs one line only for a wrong
 * scheme or a template host. tokenFrom trims FeedbackToken and gives none when it is blank or is
 * not a string.
 */
#include "feedback/feedback_endpoint.hpp"
#include "platform/log/system_log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarnovel::testing {
namespace {

using FeedbackEndpoint::endpointFrom;
using FeedbackEndpoint::tokenFrom;

// Collects each log line written while it lives. The sink is declared after the vector, so the
// vector is built before the sink can call into it and is destroyed after it.
struct Logged {
    std::vector<std::string> lines;
    SystemLog::ScopedSink sink{[this](std::string_view line) { lines.emplace_back(line); }};
};

// Builds a bundle holding only this one key, so each case sees no other setting.
BundleInfo bundleWith(const char* key, BundleValue value) { return BundleInfo({{key, std::move(value)}}); }

TEST(FeedbackEndpoint, WhatTheHostSettingBecomes) {
    const struct {
        const char* name;
        std::string configured;
        std::optional<std::string> endpoint;
        const char* logged;  // a part of the one log line, or empty for none
    } cases[] = {
        {"bare host gets https", "reports.example.org/v1/in", "https://reports.example.org/v1/in", ""},
        {"https kept as written", "https://reports.example.org:8443/in?k=1", "https://reports.example.org:8443/in?k=1",
         ""},
        {"spaces and tabs around", " \t reports.example.org/in \t", "https://reports.example.org/in", ""},
        {"no-break spaces around", "\xC2\xA0reports.example.org\xE2\x80\x83", "https://reports.example.org", ""},
        {"http to loopback, for tests", "http://127.0.0.1:8080/r", "http://127.0.0.1:8080/r", ""},
        {"http to IPv6 loopback", "http://[::1]:8080/r", "http://[::1]:8080/r", ""},
        {"http to another host", "http://reports.example.org/in", std::nullopt, "not an https address"},
        {"another scheme", "ftp://reports.example.org/in", std::nullopt, "not an https address"},
        {"empty", "", std::nullopt, ""},
        {"blank", " \t ", std::nullopt, ""},
        {"space inside", "reports.example .org/in", std::nullopt, ""},
        {"line break is not trimmed", "reports.example.org/in\n", std::nullopt, ""},
        {"no host", "https:///in", std::nullopt, ""},
        {"template host", "reports.your-host.example/v1", std::nullopt, "still holds the template host"},
        {"template host with a scheme", "https://reports.your-host.example", std::nullopt,
         "still holds the template host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh collector for each case keeps one case's log lines out of the next case's count.
        Logged log;
        EXPECT_EQ(endpointFrom(bundleWith("FeedbackHost", c.configured)), c.endpoint);
        if (*c.logged) {
            ASSERT_EQ(log.lines.size(), 1u);
            EXPECT_TRUE(log.lines[0].starts_with("[Tarnovel] feedback: the FeedbackHost build setting "));
            EXPECT_NE(log.lines[0].find(c.logged), std::string::npos) << log.lines[0];
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
    }
}

TEST(FeedbackEndpoint, AMissingOrUntypedSettingIsNoEndpoint) {
    Logged log;
    EXPECT_FALSE(endpointFrom(BundleInfo()).has_value());
    // A number or a boolean under FeedbackHost counts as no setting at all, and it is not logged
    // either.
    EXPECT_FALSE(endpointFrom(bundleWith("FeedbackHost", std::int64_t{443})).has_value());
    EXPECT_FALSE(endpointFrom(bundleWith("FeedbackHost", true)).has_value());
    EXPECT_TRUE(log.lines.empty());
}

TEST(FeedbackEndpoint, TheTokenIsTrimmedAndABlankOneIsNone) {
    EXPECT_EQ(tokenFrom(bundleWith("FeedbackToken", " \tab-12.c \t")), "ab-12.c");
    EXPECT_FALSE(tokenFrom(bundleWith("FeedbackToken", " \t ")).has_value());
    EXPECT_FALSE(tokenFrom(bundleWith("FeedbackToken", std::int64_t{7})).has_value());
    EXPECT_FALSE(tokenFrom(BundleInfo()).has_value());
}

}  // namespace
}  // namespace tarnovel::testing
