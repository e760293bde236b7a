/*
 * Looks up bundle values by key. main() builds one BundleInfo from builtBundleValues() on the
 * first call and keeps it. The map's transparent comparator lets a string_view key be found
 * without building a std::string.
 */
#include "app/bundle_info.hpp"

namespace tarnovel {

// Generated at configure time from the build settings (bundle_info_values.cpp.in).
BundleInfo::Values builtBundleValues();

const BundleInfo& BundleInfo::main() {
    static const BundleInfo info(builtBundleValues());
    return info;
}

const BundleValue* BundleInfo::value(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

std::optional<std::string> BundleInfo::text(std::string_view key) const {
    const BundleValue* found = value(key);
    if (found == nullptr) return std::nullopt;
    // Any non-text alternative of the variant, an integer or a flag, gives none, just as a missing
    // key does.
    if (const auto* text = std::get_if<std::string>(found)) return *text;
    return std::nullopt;
}

}  // namespace tarnovel
