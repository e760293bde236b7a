#include "workflow/shown_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace tarnovel::ShownText {
namespace {

// The named references that applications write into copied HTML, and the letters this text
// is about; any other name stays as it is written, and then differs from the plain text.
constexpr std::array<std::pair<std::string_view, char32_t>, 40> kNamedReferences{{
    {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''}, {"nbsp", 0xA0},
    {"ensp", 0x2002}, {"emsp", 0x2003}, {"thinsp", 0x2009}, {"shy", 0xAD}, {"ndash", 0x2013},
    {"mdash", 0x2014}, {"hellip", 0x2026}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"sbquo", 0x201A},
    {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"bdquo", 0x201E}, {"laquo", 0xAB}, {"raquo", 0xBB},
    {"copy", 0xA9}, {"reg", 0xAE}, {"trade", 0x2122}, {"euro", 0x20AC}, {"deg", 0xB0}, {"middot", 0xB7},
    {"bull", 0x2022}, {"times", 0xD7}, {"divide", 0xF7}, {"ccaron", 0x10D}, {"Ccaron", 0x10C},
    {"cacute", 0x107}, {"Cacute", 0x106}, {"scaron", 0x161}, {"Scaron", 0x160}, {"zcaron", 0x17E},
    {"Zcaron", 0x17D}, {"dstrok", 0x111}, {"Dstrok", 0x110},
}};

// Elements that begin a line or a block of their own: text on either side of them is apart.
constexpr std::array<std::string_view, 43> kBreakingElements{
    "address", "article", "aside", "blockquote", "body", "br", "caption", "dd", "details", "dialog", "div",
    "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6",
    "header", "hr", "html", "li", "main", "nav", "ol", "p", "pre", "section", "summary", "table", "tbody",
    "td", "tfoot", "th", "thead", "tr", "ul"};

// Elements whose contents are not shown as text; they end only at their own end tag.
constexpr std::array<std::string_view, 7> kHiddenElements{"script", "style", "title", "textarea",
                                                         "noscript", "template", "xmp"};

// Office text elements that hold a paragraph's text, and those inside a paragraph whose
// contents are not the paragraph's text. Frames (draw:) are matched by their prefix.
constexpr std::array<std::string_view, 2> kOfficeParagraphs{"text:p", "text:h"};
constexpr std::array<std::string_view, 5> kOfficeHidden{"text:note", "office:annotation", "text:tracked-changes",
                                                        "text:ruby-text", "office:change-info"};
// Empty elements that stand for spacing in a paragraph.
constexpr std::array<std::string_view, 3> kOfficeSpacing{"text:s", "text:tab", "text:line-break"};

bool isSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || (c >= '0' && c <= '9'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The code point at `i` and its length in bytes; none for ill-formed UTF-8.
std::optional<std::pair<char32_t, std::size_t>> decodeAt(std::string_view text, std::size_t i) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    auto next = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (c < 0) return std::nullopt;
    return std::pair{static_cast<char32_t>(c), static_cast<std::size_t>(next) - i};
}

// The character reference at `i` (which holds '&') and its length; none when it is not one
// that is read here, so that the '&' stands for itself.
std::optional<std::pair<char32_t, std::size_t>> referenceAt(std::string_view html, std::size_t i) {
    std::size_t j = i + 1;
    if (j < html.size() && html[j] == '#') {
        ++j;
        const bool hex = j < html.size() && (html[j] == 'x' || html[j] == 'X');
        if (hex) ++j;
        const std::size_t digits = j;
        std::uint32_t value = 0;
        while (j < html.size() && j - digits < 8) {
            const char c = lower(html[j]);
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            if (digit < 0) break;
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            ++j;
        }
        const bool valid = value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
        if (j == digits || j >= html.size() || html[j] != ';' || !valid) return std::nullopt;
        return std::pair{static_cast<char32_t>(value), j + 1 - i};
    }
    while (j < html.size() && isAsciiAlnum(html[j])) ++j;
    if (j >= html.size() || html[j] != ';') return std::nullopt;
    const std::string_view name = html.substr(i + 1, j - i - 1);
    for (const auto& [known, codePoint] : kNamedReferences) {
        if (known == name) return std::pair{codePoint, j + 1 - i};
    }
    return std::nullopt;
}

// The character at `i`, a reference counted whole; none for ill-formed UTF-8.
std::optional<std::pair<char32_t, std::size_t>> characterAt(std::string_view markup, std::size_t i) {
    if (markup[i] == '&') {
        if (auto reference = referenceAt(markup, i)) return reference;
    }
    return decodeAt(markup, i);
}

// Where the tag that goes on at `from` ends: its first '>' outside a quoted attribute value
// (any '>' where `quotes` is false, as in a declaration); npos when it does not end.
std::size_t tagEnd(std::string_view markup, std::size_t from, bool quotes) {
    char quote = 0;
    for (std::size_t j = from; j < markup.size(); ++j) {
        if (quote != 0) {
            if (markup[j] == quote) quote = 0;
        } else if (quotes && (markup[j] == '"' || markup[j] == '\'')) {
            quote = markup[j];
        } else if (markup[j] == '>') {
            return j;
        }
    }
    return std::string_view::npos;
}

// Where the end tag of the hidden element `name` begins, from `from` on.
std::size_t endTagOf(std::string_view html, std::string_view name, std::size_t from) {
    for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
        const std::size_t after = at + 2 + name.size();
        if (after > html.size()) return std::string_view::npos;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(html[at + 2 + k]) == name[k];
        if (same && (after == html.size() || isTagSpace(html[after]) || html[after] == '/' || html[after] == '>'))
            return at;
    }
    return std::string_view::npos;
}

// Adds a character of text, or a break for a space; U+0000 (which ends some applications'
// copies) shows nothing.
void addText(std::vector<Character>& characters, bool& pendingBreak, char32_t c, std::size_t begin,
             std::size_t end) {
    if (c == 0) return;
    if (isSpace(c)) {
        pendingBreak = true;
        return;
    }
    characters.push_back({c, begin, end, pendingBreak && !characters.empty()});
    pendingBreak = false;
}

}  // namespace

std::variant<Html, ShownTextError> ofHtml(std::string_view html) {
    Html shown;
    bool pendingBreak = false;
    bool inHead = false;
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] == '<') {
            if (html.substr(i, 4) == "<!--") {
                const std::size_t end = html.find("-->", i + 4);
                if (end == std::string_view::npos) return ShownTextError::unclosedMarkup;
                shown.markup.push_back(html.substr(i, end + 3 - i));
                i = end + 3;
                continue;
            }
            const bool declaration = i + 1 < html.size() && (html[i + 1] == '!' || html[i + 1] == '?');
            const bool closing = i + 1 < html.size() && html[i + 1] == '/';
            const std::size_t nameBegin = i + (closing ? 2 : 1);
            if (declaration || (nameBegin < html.size() && isAsciiAlpha(html[nameBegin]))) {
                std::string name;
                std::size_t j = nameBegin;
                while (!declaration && j < html.size() && (isAsciiAlnum(html[j]) || html[j] == '-' || html[j] == ':'))
                    name += lower(html[j++]);
                j = tagEnd(html, j, !declaration);
                if (j == std::string_view::npos) return ShownTextError::unclosedMarkup;
                const std::string_view tag = html.substr(i, j + 1 - i);
                shown.markup.push_back(tag);
                i = j + 1;
                if (declaration) continue;
                if (contains(kBreakingElements, name)) pendingBreak = true;
                if (name == "head") inHead = !closing;
                if (name == "body" && !closing) inHead = false;
                if (!closing && contains(kHiddenElements, name) && !tag.ends_with("/>")) {
                    const std::size_t end = endTagOf(html, name, i);
                    if (end == std::string_view::npos) return ShownTextError::unclosedMarkup;
                    shown.markup.push_back(html.substr(i, end - i));
                    i = end;
                }
                continue;
            }
        }
        const auto next = characterAt(html, i);
        if (!next) return ShownTextError::notUtf8;
        const auto [codePoint, length] = *next;
        if (!inHead) addText(shown.characters, pendingBreak, codePoint, i, i + length);
        i += length;
    }
    return shown;
}

std::variant<Html, ShownTextError> ofOfficeText(std::string_view xml) {
    Html shown;
    bool pendingBreak = false;
    std::vector<std::string_view> open;  // the names of the elements around the text
    int paragraphs = 0, hidden = 0;      // how many of them hold text, or hide it
    const auto hides = [](std::string_view name) {
        return contains(kOfficeHidden, name) || name.starts_with("draw:");
    };
    std::size_t i = 0;
    while (i < xml.size()) {
        if (xml[i] == '<') {
            std::size_t end = std::string_view::npos;
            if (xml.substr(i, 4) == "<!--") {
                end = xml.find("-->", i + 4);
                if (end != std::string_view::npos) end += 3;
            } else if (xml.substr(i, 9) == "<![CDATA[") {
                end = xml.find("]]>", i + 9);
                if (end != std::string_view::npos) end += 3;
            } else if (xml.substr(i, 2) == "<?") {
                end = xml.find("?>", i + 2);
                if (end != std::string_view::npos) end += 2;
            } else {
                end = tagEnd(xml, i + 1, true);
                if (end != std::string_view::npos) end += 1;
            }
            if (end == std::string_view::npos) return ShownTextError::unclosedMarkup;
            const std::string_view tag = xml.substr(i, end - i);
            shown.markup.push_back(tag);
            i = end;
            if (tag[1] == '!' || tag[1] == '?') continue;
            const bool closing = tag[1] == '/';
            const bool empty = tag.ends_with("/>");
            std::size_t nameEnd = closing ? 2 : 1;
            while (nameEnd < tag.size() && !isTagSpace(tag[nameEnd]) && tag[nameEnd] != '/' && tag[nameEnd] != '>')
                ++nameEnd;
            const std::string_view name = tag.substr(closing ? 2 : 1, nameEnd - (closing ? 2 : 1));
            if (closing) {
                if (open.empty() || open.back() != name) return ShownTextError::unclosedMarkup;
                open.pop_back();
            } else if (!empty) {
                open.push_back(name);
            }
            const int step = closing ? -1 : (empty ? 0 : 1);
            if (contains(kOfficeParagraphs, name)) {
                paragraphs += step;
                if (hidden == 0) pendingBreak = true;
            } else if (hides(name)) {
                hidden += step;
            } else if (contains(kOfficeSpacing, name) && paragraphs > 0 && hidden == 0) {
                pendingBreak = true;
            }
            continue;
        }
        const auto next = characterAt(xml, i);
        if (!next) return ShownTextError::notUtf8;
        const auto [codePoint, length] = *next;
        if (paragraphs > 0 && hidden == 0) addText(shown.characters, pendingBreak, codePoint, i, i + length);
        i += length;
    }
    if (!open.empty()) return ShownTextError::unclosedMarkup;
    return shown;
}

std::variant<std::vector<Character>, ShownTextError> ofPlainText(std::string_view text) {
    std::vector<Character> characters;
    bool pendingBreak = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto next = decodeAt(text, i);
        if (!next) return ShownTextError::notUtf8;
        addText(characters, pendingBreak, next->first, i, i + next->second);
        i += next->second;
    }
    return characters;
}

bool sameText(const std::vector<Character>& a, const std::vector<Character>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Character& x, const Character& y) {
        return x.codePoint == y.codePoint && x.breakBefore == y.breakBefore;
    });
}

}  // namespace tarnovel::ShownText
