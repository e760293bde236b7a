#include "platform/update/version_comparison.hpp"

#include <cctype>

namespace tarnovel::platform {
namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
int sign(int value) { return (value > 0) - (value < 0); }

// The run of `text` that starts at its front and is all digits or all other characters.
std::string_view takeRun(std::string_view& text) {
    std::size_t n = 1;
    const bool digits = isDigit(text.front());
    while (n < text.size() && isDigit(text[n]) == digits) ++n;
    const auto run = text.substr(0, n);
    text.remove_prefix(n);
    return run;
}

// Numbers of any length: without leading zeros, the longer one is larger and equal lengths
// compare as text.
int compareNumbers(std::string_view x, std::string_view y) {
    while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
    while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
    if (x.empty()) x = "0";
    if (y.empty()) y = "0";
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return sign(x.compare(y));
}

int compareText(std::string_view x, std::string_view y) {
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
        if (lower(x[i]) != lower(y[i])) return lower(x[i]) < lower(y[i]) ? -1 : 1;
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

// Two non-empty suffixes, run by run; a number comes before letters at the same place.
int compareSuffixes(std::string_view x, std::string_view y) {
    while (!x.empty() && !y.empty()) {
        const auto a = takeRun(x);
        const auto b = takeRun(y);
        const bool aDigits = isDigit(a.front());
        if (aDigits != isDigit(b.front())) return aDigits ? -1 : 1;
        if (const int c = aDigits ? compareNumbers(a, b) : compareText(a, b); c != 0) return c;
    }
    return x.empty() == y.empty() ? 0 : (x.empty() ? -1 : 1);
}

struct Part {
    std::string_view digits;  // the leading digits
    std::string_view suffix;  // what follows them
};

Part split(std::string_view part) {
    std::size_t n = 0;
    while (n < part.size() && isDigit(part[n])) ++n;
    return {part.substr(0, n), part.substr(n)};
}

std::string_view next(std::string_view& text) {
    const auto dot = text.find('.');
    const auto part = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    return part;
}

std::string_view withoutPrefix(std::string_view version) {
    if (version.size() > 1 && (version.front() == 'v' || version.front() == 'V') && isDigit(version[1]))
        version.remove_prefix(1);
    return version;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    a = withoutPrefix(a);
    b = withoutPrefix(b);
    while (!a.empty() || !b.empty()) {
        const Part x = split(next(a));
        const Part y = split(next(b));
        if (const int c = compareNumbers(x.digits, y.digits); c != 0) return c;
        if (x.suffix.empty() != y.suffix.empty()) return x.suffix.empty() ? 1 : -1;  // "2" is newer than "2-beta"
        if (const int c = compareSuffixes(x.suffix, y.suffix); c != 0) return c;
    }
    return 0;
}

}  // namespace tarnovel::platform
