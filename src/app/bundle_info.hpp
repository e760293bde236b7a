#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnovel {

// One value of the bundle information: a text, an integer or a flag.
using BundleValue = std::variant<std::string, std::int64_t, bool>;

// The application's bundle information: fixed keys ("CFBundleDisplayName", "CFBundleName",
// "CFBundleShortVersionString", "CFBundleVersion", "CFBundleIdentifier") and the build
// settings "FeedbackHost", "FeedbackToken" and "SentryDSN", compiled into the program when it
// is built. An unset build setting is an empty text.
class BundleInfo final {
public:
    using Values = std::map<std::string, BundleValue, std::less<>>;

    BundleInfo() = default;
    explicit BundleInfo(Values values) : values_(std::move(values)) {}

    // The information of this program, as it was built.
    static const BundleInfo& main();

    // The value under `key`, or none.
    const BundleValue* value(std::string_view key) const;
    // The value under `key` when it is a text; none when absent or of another type.
    std::optional<std::string> text(std::string_view key) const;

private:
    Values values_;
};

}  // namespace tarnovel
