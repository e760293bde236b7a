#include "platform/update/version_comparison.hpp"

#include <algorithm>
#include <cctype>

namespace tarnovel::platform {
namespace {

struct Part {
    std::string_view digits;  // leading digits without leading zeros
    std::string_view suffix;  // what follows them
};

Part split(std::string_view part) {
    std::size_t n = 0;
    while (n < part.size() && std::isdigit(static_cast<unsigned char>(part[n]))) ++n;
    std::string_view digits = part.substr(0, n);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.empty() && n > 0) digits = "0";
    return {digits.empty() ? std::string_view("0") : digits, part.substr(n)};
}

std::string_view next(std::string_view& text) {
    const auto dot = text.find('.');
    const auto part = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    return part;
}

int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    while (!a.empty() || !b.empty()) {
        const Part x = split(next(a));
        const Part y = split(next(b));
        // Numbers of any length: the longer one is larger, equal lengths compare as text.
        if (x.digits.size() != y.digits.size()) return x.digits.size() < y.digits.size() ? -1 : 1;
        if (const int c = x.digits.compare(y.digits); c != 0) return sign(c);
        if (x.suffix != y.suffix) {
            if (x.suffix.empty()) return 1;  // "2" is newer than "2-beta"
            if (y.suffix.empty()) return -1;
            return sign(x.suffix.compare(y.suffix));
        }
    }
    return 0;
}

}  // namespace tarnovel::platform
