#include "platform/update/update_feed.hpp"
#include "platform/update/version_comparison.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnovel::platform {
namespace {

TEST(VersionComparison, OrdersDottedVersionsPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.2", "1.2", 0},
        {"1.2", "1.2.0", 0},        // missing parts are zeros
        {"1.10", "1.9", 1},         // numbers, not text
        {"0.1.0", "0.2", -1},
        {"2", "10", -1},
        {"1.02", "1.2", 0},         // leading zeros do not count
        {"1.2-beta", "1.2", -1},    // a suffixed part comes before the plain number
        {"1.2-beta", "1.2-rc", -1},
        {"1.3-beta", "1.2", 1},
        {"", "0", 0},
        {"99999999999999999999.1", "99999999999999999998.9", 1},  // longer than any integer type
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

std::string feed(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:tarnovel="urn:tarnovel:update:1"><channel><title>Ťarnovel</title>)" +
           items + "</channel></rss>";
}

std::string item(const std::string& version, const std::string& display, const std::string& link) {
    std::string text = "<item><title>Release</title>";
    if (!version.empty()) text += "<tarnovel:version>" + version + "</tarnovel:version>";
    if (!display.empty()) text += "<tarnovel:displayVersion>" + display + "</tarnovel:displayVersion>";
    if (!link.empty()) text += "<link>" + link + "</link>";
    return text + "<description>What is new</description></item>";
}

TEST(UpdateFeed, ReadsEveryItemWithItsVersionsAndPage) {
    const auto result = UpdateFeed::parse(feed(item("1.2.0", "1.2", "https://tarnovel.example/releases/1.2") +
                                               item(" 1.3.0 ", "", "https://tarnovel.example/releases/1.3")));
    ASSERT_TRUE(std::holds_alternative<std::vector<UpdateItem>>(result)) << std::get<UpdateError>(result).description;
    const auto& items = std::get<std::vector<UpdateItem>>(result);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (UpdateItem{"1.2.0", "1.2", "https://tarnovel.example/releases/1.2"}));
    EXPECT_EQ(items[1], (UpdateItem{"1.3.0", "1.3.0", "https://tarnovel.example/releases/1.3"}))
        << "trimmed, and the display version falls back to the version";
    EXPECT_TRUE(std::get<std::vector<UpdateItem>>(UpdateFeed::parse(feed(""))).empty()) << "a feed without releases";
}

TEST(UpdateFeed, RefusesDocumentsThatAreNoFeed) {
    const std::string good = item("1.2", "1.2", "https://tarnovel.example/r");
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"not xml", "this is not a feed"},
        {"cut short", feed(good).substr(0, 120)},
        {"other root", "<feed><channel/></feed>"},
        {"no channel", "<rss version=\"2.0\"></rss>"},
        {"item without version", feed(item("", "1.2", "https://tarnovel.example/r"))},
        {"version in another namespace", feed("<item><version>1.2</version><link>https://tarnovel.example/r</link></item>")},
        {"plain http page", feed(item("1.2", "", "http://tarnovel.example/r"))},
        {"script page", feed(item("1.2", "", "javascript:alert(1)"))},
        {"no page", feed(item("1.2", "", ""))},
        {"document type", "<!DOCTYPE rss [<!ENTITY a \"aaaa\">]>" + feed(good)},
        {"garbage after the root", feed(good) + "<rss>"},
        {"too large", feed(std::string(UpdateFeed::maxBytes, ' '))},
    };
    for (const auto& [name, document] : cases) {
        const auto result = UpdateFeed::parse(document);
        ASSERT_TRUE(std::holds_alternative<UpdateError>(result)) << name;
        EXPECT_EQ(std::get<UpdateError>(result).code, UpdateErrorCode::malformedFeed) << name;
    }
}

TEST(UpdateFeed, NewestIsTheHighestVersionAboveTheRunningOne) {
    const std::vector<UpdateItem> items{{"1.2.0", "1.2", "https://a"}, {"1.10.0", "1.10", "https://b"},
                                        {"1.9.0", "1.9", "https://c"}, {"0.9", "0.9", "https://d"}};
    EXPECT_EQ(UpdateFeed::newest(items, "1.0")->displayVersion, "1.10");
    EXPECT_EQ(UpdateFeed::newest(items, "1.10"), std::nullopt) << "the running version is not newer than itself";
    EXPECT_EQ(UpdateFeed::newest(items, "2.0"), std::nullopt);
    EXPECT_EQ(UpdateFeed::newest({}, "0.1.0"), std::nullopt);
}

}  // namespace
}  // namespace tarnovel::platform
