/*
 * Tests compareVersions and UpdateFeed. compareVersions is checked on a table of pairs in both
 * argument orders. UpdateFeed::parse is given RSS text built by feed and item, and must either
 * return each item's version, display version and page or refuse with malformedFeed. Bound cases
 * build documents at, and one step past, UpdateFeed's byte, attribute, depth and element limits.
 * newest must pick the highest item above a running version.
 */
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
        {"1.2-beta10", "1.2-beta9", 1},   // numbers inside a suffix by their value
        {"1.2-beta02", "1.2-beta2", 0},
        {"1.2-Beta", "1.2-alpha", 1},     // letters without regard to case
        {"1.2-BETA", "1.2-beta", 0},
        {"1.2-rc1", "1.2-rc", 1},         // a longer suffix after its own beginning
        {"1.2-1", "1.2-rc", -1},          // a number before letters at the same place
        {"v0.2.0", "0.1.0", 1},           // a leading "v" is not part of the version
        {"V1.2", "1.2", 0},
        {"v", "0", -1},                   // a lone "v" is no prefix: a suffix, before the plain number
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the result: "1.10" against "1.9" gives 1, and "1.9"
        // against "1.10" gives -1.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

// Wraps the items in an rss root with one channel and declares the tarnovel namespace that item's
// version elements use.
std::string feed(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:tarnovel="urn:tarnovel:update:1"><channel><title>Ťarnovel</title>)" +
           items + "</channel></rss>";
}

// An empty argument leaves its element out, so cases can lack a version, a display version or a
// link.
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

std::string repeated(const std::string& text, std::size_t count) {
    std::string all;
    for (std::size_t i = 0; i < count; ++i) all += text;
    return all;
}
// Distinct names, so attributes(2) gives " a0=\"1\" a1=\"1\"".
std::string attributes(std::size_t count) {
    std::string all;
    for (std::size_t i = 0; i < count; ++i) all += " a" + std::to_string(i) + "=\"1\"";
    return all;
}
// `levels` elements inside each other, below the channel's two.
std::string nested(std::size_t levels) { return repeated("<x>", levels) + repeated("</x>", levels); }

TEST(UpdateFeed, RefusesDocumentsThatAreNoFeed) {
    const std::string good = item("1.2", "1.2", "https://tarnovel.example/r");
    // Each bound case goes one step past its limit. One element carries maxAttributes + 1
    // attributes. maxDepth nested elements sit below rss and channel, so the depth reaches
    // maxDepth + 2. The padding alone is maxBytes spaces, before any wrapper text.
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
        {"too many attributes", feed("<item" + attributes(UpdateFeed::maxAttributes + 1) + "/>" + good)},
        {"nested too deeply", feed(nested(UpdateFeed::maxDepth) + good)},
        {"too many elements", feed(repeated("<x/>", UpdateFeed::maxElements) + good)},
    };
    for (const auto& [name, document] : cases) {
        const auto result = UpdateFeed::parse(document);
        ASSERT_TRUE(std::holds_alternative<UpdateError>(result)) << name;
        // Every refusal must carry the malformedFeed code, not just any error.
        EXPECT_EQ(std::get<UpdateError>(result).code, UpdateErrorCode::malformedFeed) << name;
    }
}

TEST(UpdateFeed, ReadsMarkupUpToItsBoundsWhereQuotesAndCommentsHideWhatLooksLikeMore) {
    const std::string good = item("1.2", "1.2", "https://tarnovel.example/r");
    // The depth case reaches exactly maxDepth: maxDepth - 2 nested elements plus rss and channel.
    // The last three cases hide signs or tags inside quotes, a comment or CDATA, and these must
    // not count as attributes, elements or depth.
    const std::pair<const char*, std::string> cases[] = {
        {"attributes at the bound", feed("<x" + attributes(UpdateFeed::maxAttributes) + "/>" + good)},
        {"depth at the bound", feed(nested(UpdateFeed::maxDepth - 2) + good)},
        {"signs inside quoted values", feed("<x a=\"" + repeated("= >", 100) + "\"/>" + good)},
        {"markup inside a comment", feed("<!--" + repeated("<x a=\"1\" b=\"2\">", 1000) + "-->" + good)},
        {"markup inside CDATA", feed("<x><![CDATA[" + repeated("<y>", 1000) + "]]></x>" + good)},
    };
    for (const auto& [name, document] : cases) {
        const auto result = UpdateFeed::parse(document);
        ASSERT_TRUE(std::holds_alternative<std::vector<UpdateItem>>(result))
            << name << ": " << std::get<UpdateError>(result).description;
        EXPECT_EQ(std::get<std::vector<UpdateItem>>(result).size(), 1u) << name;
    }
}

TEST(UpdateFeed, NewestIsTheHighestVersionAboveTheRunningOne) {
    const std::vector<UpdateItem> items{{"1.2.0", "1.2", "https://a"}, {"1.10.0", "1.10", "https://b"},
                                        {"1.9.0", "1.9", "https://c"}, {"0.9", "0.9", "https://d"}};
    // The highest version wins by compareVersions, not by list order or text order: "1.10" beats
    // "1.9" and "1.2".
    EXPECT_EQ(UpdateFeed::newest(items, "1.0")->displayVersion, "1.10");
    // An item must be strictly newer, so an equal running version gives no update.
    EXPECT_EQ(UpdateFeed::newest(items, "1.10"), std::nullopt) << "the running version is not newer than itself";
    EXPECT_EQ(UpdateFeed::newest(items, "2.0"), std::nullopt);
    EXPECT_EQ(UpdateFeed::newest({}, "0.1.0"), std::nullopt);
}

}  // namespace
}  // namespace tarnovel::platform
