// Copied HTML and office document content from the clipboard: reading it never fails other
// than with an error, and a correction carried into it shows exactly the corrected text. The
// plain text beside it is the text it shows, so that most inputs reach the correction.
#include "workflow/rich_text_correction.hpp"
#include "workflow/shown_text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

namespace {

using namespace tarnovel;

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The shown text as an application's plain text would have it: a space for every break.
std::string plainOf(const ShownText::Html& shown) {
    std::string plain;
    for (const ShownText::Character& c : shown.characters) {
        if (c.breakBefore) plain += ' ';
        appendUtf8(plain, c.codePoint);
    }
    return plain;
}

// Letters changed, shrunk and grown as corrections change them.
std::string correctionOf(std::string_view plain) {
    std::string corrected;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (plain.substr(i, 2) == "dj") {
            corrected += "đ";
            ++i;
        } else if (plain.substr(i, 2) == "le") {
            corrected += "lije";
            ++i;
        } else if (plain[i] == 'z') {
            corrected += "ž";
        } else if (plain[i] == 'c') {
            corrected += "č";
        } else {
            corrected += plain[i];
        }
    }
    return corrected;
}

template <typename Show, typename Correct>
void check(std::string_view markup, Show show, Correct correct) {
    const auto shown = show(markup);
    const auto* before = std::get_if<ShownText::Html>(&shown);
    if (before == nullptr) return;
    const std::string original = plainOf(*before);
    const std::string corrected = correctionOf(original);
    const auto result = correct(markup, original, corrected);
    const auto* text = std::get_if<std::string>(&result);
    if (text == nullptr) return;
    const auto after = show(*text);
    const auto expected = ShownText::ofPlainText(corrected);
    if (!std::holds_alternative<ShownText::Html>(after) ||
        !ShownText::sameText(std::get<ShownText::Html>(after).characters,
                             std::get<std::vector<ShownText::Character>>(expected)))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view markup(reinterpret_cast<const char*>(data), size);
    check(markup, ShownText::ofHtml, RichTextCorrection::correctHtml);
    check(markup, ShownText::ofOfficeText, RichTextCorrection::correctOfficeText);
    return 0;
}
