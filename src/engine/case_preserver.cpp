#include "engine/case_preserver.hpp"

#include <vector>

#include "engine/unicode_text.hpp"

namespace tarnovel::CasePreserver {
namespace {

enum class Shape { none, lower, upper };

// Lower (upper) shaped: at least one cased character and every cased one lower (upper)
// case; characters without case are ignored.
bool hasShape(const std::vector<std::string_view>& characters, std::size_t from, Shape shape) {
    bool anyCased = false;
    for (std::size_t i = from; i < characters.size(); ++i) {
        const std::string_view character = characters[i];
        if (!UnicodeText::isCased(character)) continue;
        anyCased = true;
        const bool matches = shape == Shape::lower ? UnicodeText::isLowercase(character)
                                                   : UnicodeText::isUppercase(character);
        if (!matches) return false;
    }
    return anyCased;
}

}  // namespace

std::string apply(std::string_view original, std::string_view to) {
    if (original.empty() || to.empty()) return std::string(to);
    const std::vector<std::string_view> typed = UnicodeText::characters(original);
    if (hasShape(typed, 0, Shape::lower)) return UnicodeText::lowercased(to);
    if (hasShape(typed, 0, Shape::upper)) return UnicodeText::uppercased(to);
    if (UnicodeText::isUppercase(typed.front()) && hasShape(typed, 1, Shape::lower)) {
        const std::vector<std::string_view> candidate = UnicodeText::characters(to);
        const std::size_t firstLength = candidate.front().size();
        return UnicodeText::uppercased(to.substr(0, firstLength)) + UnicodeText::lowercased(to.substr(firstLength));
    }
    // Sources often list mixed-case words ('BiH', 'GHz') in lower case only; when no other
    // letter differs, the typed case is the better spelling.
    if (UnicodeText::canonicallyEqual(UnicodeText::lowercased(original), UnicodeText::lowercased(to)))
        return std::string(original);
    return std::string(to);
}

}  // namespace tarnovel::CasePreserver
