#include "platform/clipboard/clipboard_type_names.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tarnovel::platform {
namespace {

constexpr std::array<std::string_view, 5> negotiationTypes{
    "TARGETS",
    "MULTIPLE",
    "TIMESTAMP",
    "SAVE_TARGETS",
    // Qt lists this beside any image type another client offers; it is no type of the item.
    "application/x-qt-image",
};

// The X names of plain text, which Qt calls "text/plain"; its data is asked for as UTF-8.
constexpr std::array<std::string_view, 3> plainTextTargets{"UTF8_STRING", "STRING", "TEXT"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool isNegotiationType(const std::string& type) { return among(negotiationTypes, type); }

std::vector<std::string> itemTypesOf(std::vector<std::string> targets) {
    std::vector<std::string> result;
    for (std::string& name : targets) {
        if (isNegotiationType(name) || name == "PIXMAP" || name == "COMPOUND_TEXT") continue;
        if (among(plainTextTargets, name)) name = "text/plain";
        if (std::find(result.begin(), result.end(), name) == result.end()) result.push_back(std::move(name));
    }
    return result;
}

std::vector<std::string> targetsOf(const std::string& type) {
    // UTF-8 under every name, STRING too, as Qt 6.4 serves it (it offers no
    // "text/plain;charset=utf-8"; a reader that meets it lists a type the item never had).
    if (type == "text/plain") return {"text/plain", "UTF8_STRING", "STRING", "TEXT"};
    return {type};
}

}  // namespace tarnovel::platform
