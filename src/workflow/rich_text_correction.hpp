#pragma once

#include <string>
#include <string_view>
#include <variant>

// A correction carried into the HTML (or the office document) that an application copied beside
// its plain text, so that pasting it back keeps the formatting, links and paragraphs of the
// selection.
namespace tarnovel::RichTextCorrection {

enum class RichTextError {
    notUtf8,          // the HTML or a text is not UTF-8
    unclosedMarkup,   // a tag, comment or hidden element of the HTML does not end
    textDiffers,      // the HTML does not show the plain text that was corrected
    spacingChanged,   // the correction adds or removes spaces, which markup could not follow
    resultDiffers,    // the corrected HTML would not show the corrected text
    unreadablePackage,  // an office document that is not a package that can be read and rewritten
};

// "textDiffers" and so on, for log lines.
std::string_view describe(RichTextError error);

// `html` with the letters that `corrected` changes in `original` (the plain text the
// application copied with it) changed in its text, and every byte of markup, every reference
// and every space kept as it was. A word whose letters lie in several elements gets each new
// letter in the place of the one it replaces; letters that replace several (dj for đ) take the
// place of the first, and letters added to a word (je grown to ije) follow the letter before
// them. An error where that cannot be done so that the HTML shows exactly the corrected text.
std::variant<std::string, RichTextError> correctHtml(std::string_view html, std::string_view original,
                                                     std::string_view corrected);

// The same for the content of an office document (its content.xml), where the text is that of
// its paragraphs and headings.
std::variant<std::string, RichTextError> correctOfficeText(std::string_view xml, std::string_view original,
                                                           std::string_view corrected);

// The same for a whole office document as a word processor copies it (a zipped OpenDocument):
// its content corrected, every other member of the package kept as it was.
std::variant<std::string, RichTextError> correctOfficeDocument(std::string_view package, std::string_view original,
                                                               std::string_view corrected);

}  // namespace tarnovel::RichTextCorrection
