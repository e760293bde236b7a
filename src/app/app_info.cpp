/*
 * Works out the application's name and versions from bundle information and builds the fixed page
 * addresses. Each public getter caches its value in a function-local static on the first call. The
 * name and version getters apply the *From rules to BundleInfo::main(); the *From functions take
 * any bundle, so other code (such as the release name) reuses the same fallbacks. Every page
 * address goes through pageURL, which joins the site with a path and an optional fragment.
 */
#include "app/app_info.hpp"

#include <cstdio>
#include <cstdlib>

namespace tarnovel::AppInfo {
namespace {

constexpr const char* kWebsite = "https://tarnovel.app";

// A malformed built-in address is a programming error: stop at first use.
QUrl pageURL(const char* path, const char* fragment = nullptr) {
    QUrl url(QString::fromLatin1(kWebsite) + QString::fromLatin1(path), QUrl::StrictMode);
    if (fragment != nullptr) url.setFragment(QString::fromLatin1(fragment));
    // The check runs after the fragment is set, so a fragment that breaks the address also aborts.
    // It runs inside a static's initialiser, so the abort happens on the first call to that
    // getter, not at program start.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        std::fprintf(stderr, "[Tarnovel] malformed built-in address %s%s\n", kWebsite, path);
        std::abort();
    }
    return url;
}

}  // namespace

std::string displayNameFrom(const BundleInfo& bundle) {
    // Each lookup accepts only a text value. An integer or flag under the key falls through to the
    // next choice.
    if (auto name = bundle.text("CFBundleDisplayName")) return *name;
    if (auto name = bundle.text("CFBundleName")) return *name;
    return "Ťarnovel";
}

std::string shortVersionFrom(const BundleInfo& bundle) {
    return bundle.text("CFBundleShortVersionString").value_or("0");
}

std::string buildVersionFrom(const BundleInfo& bundle) { return bundle.text("CFBundleVersion").value_or("0"); }

const std::string& displayName() {
    // The language guarantees one initialisation even if several threads make the first call
    // together. After that the stored string is returned unchanged.
    static const std::string value = displayNameFrom(BundleInfo::main());
    return value;
}

const std::string& shortVersion() {
    static const std::string value = shortVersionFrom(BundleInfo::main());
    return value;
}

const std::string& buildVersion() {
    static const std::string value = buildVersionFrom(BundleInfo::main());
    return value;
}

const QUrl& privacyURL() {
    static const QUrl url = pageURL("/privacy");
    return url;
}

const QUrl& reportingPrivacyURL() {
    static const QUrl url = pageURL("/privacy", "reporting");
    return url;
}

const QUrl& supportURL() {
    static const QUrl url = pageURL("/support");
    return url;
}

}  // namespace tarnovel::AppInfo
