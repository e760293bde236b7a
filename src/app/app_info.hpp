#pragma once

#include "app/bundle_info.hpp"

#include <QUrl>

#include <string>

// The application's name, versions and the addresses of the maker's pages. Each value is
// computed once, on first use, from the bundle information compiled into the program, and is
// safe to read from any thread.
namespace tarnovel::AppInfo {

// "CFBundleDisplayName" if it is a text (even an empty one), else "CFBundleName" if it is a
// text, else "Ťarnovel".
const std::string& displayName();
// "CFBundleShortVersionString" if it is a text, else "0".
const std::string& shortVersion();
// "CFBundleVersion" if it is a text, else "0".
const std::string& buildVersion();

// https://<maker's host>/privacy, /privacy#reporting and /support.
const QUrl& privacyURL();
const QUrl& reportingPrivacyURL();
const QUrl& supportURL();

// The rules above, applied to any bundle information.
std::string displayNameFrom(const BundleInfo& bundle);
std::string shortVersionFrom(const BundleInfo& bundle);
std::string buildVersionFrom(const BundleInfo& bundle);

}  // namespace tarnovel::AppInfo
