/*
 * Checks that AppInfo takes the display name and both version strings from bundle values, falling
 * back when a key is absent or holds no text; that the built bundle supplies them and the keys the
 * application reads; and that its three page addresses share one https host.
 */
#include "app/app_info.hpp"

#include <gtest/gtest.h>

namespace tarnovel {
namespace {

// Each case builds a BundleInfo from its values and checks all three results. The cases show that
// a text display name is taken even when empty, and that the short name stands in only when no
// text display name exists. When neither name is text, the application's own name is used, and "0"
// is returned for any version that is absent or numeric.
TEST(AppInfo, DisplayNameAndVersionsFallBackWhenAbsentOrNotText) {
    struct Case {
        const char* name;
        BundleInfo::Values values;
        const char* displayName;
        const char* shortVersion;
        const char* buildVersion;
    };
    const Case cases[] = {
        {"both names", {{"CFBundleDisplayName", std::string("Shown")}, {"CFBundleName", std::string("Short")}},
         "Shown", "0", "0"},
        {"empty display name is used", {{"CFBundleDisplayName", std::string()}, {"CFBundleName", std::string("S")}},
         "", "0", "0"},
        {"display name not a text", {{"CFBundleDisplayName", std::int64_t{7}}, {"CFBundleName", std::string("S")}},
         "S", "0", "0"},
        {"only the short name", {{"CFBundleName", std::string("Short")}}, "Short", "0", "0"},
        {"neither name", {}, "Ťarnovel", "0", "0"},
        {"name of the wrong type", {{"CFBundleName", true}}, "Ťarnovel", "0", "0"},
        {"versions", {{"CFBundleShortVersionString", std::string("1.2")}, {"CFBundleVersion", std::string("34")}},
         "Ťarnovel", "1.2", "34"},
        {"numeric versions", {{"CFBundleShortVersionString", std::int64_t{1}}, {"CFBundleVersion", std::int64_t{2}}},
         "Ťarnovel", "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BundleInfo bundle(c.values);
        EXPECT_EQ(AppInfo::displayNameFrom(bundle), c.displayName);
        EXPECT_EQ(AppInfo::shortVersionFrom(bundle), c.shortVersion);
        EXPECT_EQ(AppInfo::buildVersionFrom(bundle), c.buildVersion);
    }
}

TEST(AppInfo, TheBuiltBundleNamesTheApplicationAndCarriesTheBuildSettingsAsTexts) {
    EXPECT_EQ(AppInfo::displayName(), "Ťarnovel");
    EXPECT_FALSE(AppInfo::shortVersion().empty());
    EXPECT_FALSE(AppInfo::buildVersion().empty());
    EXPECT_EQ(&AppInfo::displayName(), &AppInfo::displayName());  // computed once
    // These keys must be present as text in the built bundle, whatever their values.
    for (const char* key : {"FeedbackHost", "FeedbackToken", "SentryDSN", "CFBundleIdentifier"}) {
        EXPECT_TRUE(BundleInfo::main().text(key).has_value()) << key;
    }
}

TEST(AppInfo, PageAddressesShareOneHttpsHost) {
    const QUrl& privacy = AppInfo::privacyURL();
    const QUrl& reporting = AppInfo::reportingPrivacyURL();
    const QUrl& support = AppInfo::supportURL();
    for (const QUrl* url : {&privacy, &reporting, &support}) {
        EXPECT_EQ(url->scheme(), "https");
        EXPECT_EQ(url->host(), privacy.host());
        EXPECT_FALSE(url->host().isEmpty());
    }
    EXPECT_EQ(privacy.path(), "/privacy");
    EXPECT_FALSE(privacy.hasFragment());
    EXPECT_EQ(reporting.path(), "/privacy");
    EXPECT_EQ(reporting.fragment(), "reporting");
    EXPECT_EQ(support.path(), "/support");
    // The reporting page is the privacy page with a fragment appended, so the two strings differ
    // only by it.
    EXPECT_EQ(reporting.toString(), privacy.toString() + "#reporting");
}

}  // namespace
}  // namespace tarnovel
