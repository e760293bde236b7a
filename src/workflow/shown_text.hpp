#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The text that a copied HTML fragment shows, and the same view of a plain text, so that the
// two can be set side by side character by character. Spacing is reduced to whether a break
// separates two characters: applications write a paragraph break into their plain text as
// "\n", "\n\n" or "\r\n\r\n" and into HTML as <p>, <br> or a line end, and HTML collapses runs
// of spaces anyway; a correction never changes spacing, only the letters of words.
namespace tarnovel::ShownText {

// One character of the text (one code point).
struct Character {
    char32_t codePoint = 0;
    std::size_t begin = 0;  // its bytes [begin, end) in the source; an entity counts whole
    std::size_t end = 0;
    bool breakBefore = false;  // spaces or a line or block boundary come before it (never for the first)

    friend bool operator==(const Character&, const Character&) = default;
};

struct Html {
    std::vector<Character> characters;
    // Everything that is not text, in order: tags, comments, declarations, and the contents
    // of elements that are not shown (head, script, style, title, textarea).
    std::vector<std::string_view> markup;
};

enum class ShownTextError {
    notUtf8,         // the bytes are not UTF-8
    unclosedMarkup,  // a tag, comment or hidden element does not end
};

std::variant<Html, ShownTextError> ofHtml(std::string_view html);
// The text of an office document's content (the content.xml of an OpenDocument text): the
// paragraphs and headings of its body, apart from one another; inside them a space element,
// a tab or a line break is a break, and notes, annotations, frames and tracked changes are
// not part of the text. Everything else is markup.
std::variant<Html, ShownTextError> ofOfficeText(std::string_view xml);
std::variant<std::vector<Character>, ShownTextError> ofPlainText(std::string_view text);

// Whether two texts show the same characters with breaks at the same places (offsets aside).
bool sameText(const std::vector<Character>& a, const std::vector<Character>& b);

}  // namespace tarnovel::ShownText
