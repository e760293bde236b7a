/*
 * Each pair of constant string_views describes one copy and its expected correction: an HTML
 * payload with its plain text, then the same two with the letters corrected. In every pair here, a
 * Corrected constant differs from its source only in letters of the visible text. Tags, attribute
 * values, entities and line breaks stay byte for byte, so produced HTML can be compared with them
 * exactly. The sv suffix keeps each value's length exact, including any embedded bytes.
 */
#pragma once

#include <string_view>

// What the applications copied from a selection of formatted text (text/html and the plain
// text beside it), and what pasting the corrected HTML back left in them: Chromium and
// Firefox ESR from a contenteditable region (all of it, and from a bold word to the middle of
// the line), LibreOffice Writer 7.4 from a document (it ends its HTML with a NUL), and
// Thunderbird from its HTML compose window.
namespace tarnovel::fixture {

using namespace std::string_view_literals;

// Every paragraph carries the same long inline style, with font names quoted as &quot; entities.
// The letters to correct sit only between tags, and the two p elements follow each other with
// nothing between them.
constexpr auto kChromiumAllHtml =
    "<p style=\"color: rgb(0, 0, 0); font-family: &quot;Times New Roman&quot;; font-size: "
    "medium; font-style: normal; font-variant-ligatures: normal; font-variant-caps: normal;"
    " font-weight: 400; letter-spacing: normal; orphans: 2; text-align: start; text-indent:"
    " 0px; text-transform: none; widows: 2; word-spacing: 0px; -webkit-text-stroke-width: "
    "0px; white-space: normal; text-decoration-thickness: initial; text-decoration-style: "
    "initial; text-decoration-color: initial;\">Zasto je <b>zena</b> otisla u <a href=\"https://skola.ba/zena\">skolu</a>?</p><p"
    " style=\"color: rgb(0, 0, 0); font-family: &quot;Times New Roman&quot;; font-size: medium;"
    " font-style: normal; font-variant-ligatures: normal; font-variant-caps: normal; font-weight:"
    " 400; letter-spacing: normal; orphans: 2; text-align: start; text-indent: 0px; text-transform:"
    " none; widows: 2; word-spacing: 0px; -webkit-text-stroke-width: 0px; white-space: normal;"
    " text-decoration-thickness: initial; text-decoration-style: initial; text-decoration-color:"
    " initial;\">Djuro ne zna da <i>cemo</i> sutra doci, <b>sk</b>olu &amp; vise.</p>"sv;
// The two p elements come back as one blank line: "\n\n" between the paragraphs and no line end
// after the last.
constexpr auto kChromiumAllText =
    "Zasto je zena otisla u skolu?\n"
    "\n"
    "Djuro ne zna da cemo sutra doci, skolu & vise."sv;
// "Djuro" becomes "Đuro": five characters turn into four, yet the UTF-8 bytes stay five because Đ
// takes two. "Zasto" to "Zašto" keeps five characters but grows to six bytes, so character and
// byte offsets shift differently.
constexpr auto kChromiumAllCorrectedText =
    "Zašto je žena otišla u školu?\n"
    "\n"
    "Đuro ne zna da ćemo sutra doći, školu & više."sv;
// The link's href is unchanged although its text is corrected, and "&amp;" stays an entity while
// the plain text has a bare "&". In "<b>šk</b>olu" the new letter stays inside the bold element
// that held the old one.
constexpr auto kChromiumAllCorrectedHtml =
    "<p style=\"color: rgb(0, 0, 0); font-family: &quot;Times New Roman&quot;; font-size: "
    "medium; font-style: normal; font-variant-ligatures: normal; font-variant-caps: normal;"
    " font-weight: 400; letter-spacing: normal; orphans: 2; text-align: start; text-indent:"
    " 0px; text-transform: none; widows: 2; word-spacing: 0px; -webkit-text-stroke-width: "
    "0px; white-space: normal; text-decoration-thickness: initial; text-decoration-style: "
    "initial; text-decoration-color: initial;\">Zašto je <b>žena</b> otišla u <a href=\"https://skola.ba/zena\">školu</a>?</p><p"
    " style=\"color: rgb(0, 0, 0); font-family: &quot;Times New Roman&quot;; font-size: medium;"
    " font-style: normal; font-variant-ligatures: normal; font-variant-caps: normal; font-weight:"
    " 400; letter-spacing: normal; orphans: 2; text-align: start; text-indent: 0px; text-transform:"
    " none; widows: 2; word-spacing: 0px; -webkit-text-stroke-width: 0px; white-space: normal;"
    " text-decoration-thickness: initial; text-decoration-style: initial; text-decoration-color:"
    " initial;\">Đuro ne zna da <i>ćemo</i> sutra doći, <b>šk</b>olu &amp; više.</p>"sv;

// A partial selection from a bold word to mid-line. The bold element's style lacks font-weight,
// and the rest is a span whose text begins with the space between the two words.
constexpr auto kChromiumPartHtml =
    "<b style=\"color: rgb(0, 0, 0); font-family: &quot;Times New Roman&quot;; font-size: "
    "medium; font-style: normal; font-variant-ligatures: normal; font-variant-caps: normal;"
    " letter-spacing: normal; orphans: 2; text-align: start; text-indent: 0px; text-transform:"
    " none; widows: 2; word-spacing: 0px; -webkit-text-stroke-width: 0px; white-space: normal;"
    " text-decoration-thickness: initial; text-decoration-style: initial; text-decoration-color:"
    " initial;\">zena</b><span style=\"color: rgb(0, 0, 0); font-family: &quot;Times New Roman&quot;;"
    " font-size: medium; font-style: normal; font-variant-ligatures: normal; font-variant-caps:"
    " normal; font-weight: 400; letter-spacing: normal; orphans: 2; text-align: start; text-indent:"
    " 0px; text-transform: none; widows: 2; word-spacing: 0px; -webkit-text-stroke-width: "
    "0px; white-space: normal; text-decoration-thickness: initial; text-decoration-style: "
    "initial; text-decoration-color: initial; display: inline !important; float: none;\"> "
    "otisla u</span>"sv;
// The plain text joins the bold word and the span's text with that single space and has no line
// end.
constexpr auto kChromiumPartText =
    "zena otisla u"sv;
// "ž" and "š" are one character of two UTF-8 bytes each, so this value keeps the source's 13
// characters but takes 15 bytes.
constexpr auto kChromiumPartCorrectedText =
    "žena otišla u"sv;
// Only the two words' letters change; the style attributes, including the span's display
// declaration, are the source's.
constexpr auto kChromiumPartCorrectedHtml =
    "<b style=\"color: rgb(0, 0, 0); font-family: &quot;Times New Roman&quot;; font-size: "
    "medium; font-style: normal; font-variant-ligatures: normal; font-variant-caps: normal;"
    " letter-spacing: normal; orphans: 2; text-align: start; text-indent: 0px; text-transform:"
    " none; widows: 2; word-spacing: 0px; -webkit-text-stroke-width: 0px; white-space: normal;"
    " text-decoration-thickness: initial; text-decoration-style: initial; text-decoration-color:"
    " initial;\">žena</b><span style=\"color: rgb(0, 0, 0); font-family: &quot;Times New Roman&quot;;"
    " font-size: medium; font-style: normal; font-variant-ligatures: normal; font-variant-caps:"
    " normal; font-weight: 400; letter-spacing: normal; orphans: 2; text-align: start; text-indent:"
    " 0px; text-transform: none; widows: 2; word-spacing: 0px; -webkit-text-stroke-width: "
    "0px; white-space: normal; text-decoration-thickness: initial; text-decoration-style: "
    "initial; text-decoration-color: initial; display: inline !important; float: none;\"> "
    "otišla u</span>"sv;

// The HTML opens with a meta element naming the charset, has no html or body element, and its
// paragraphs carry no style.
constexpr auto kFirefoxAllHtml =
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"><p>Zasto je <b>zena</b>"
    " otisla u <a href=\"https://skola.ba/zena\">skolu</a>?</p><p>Djuro ne zna da <i>cemo</i>"
    " sutra doci, <b>sk</b>olu &amp; vise.</p>"sv;
// CRLF pairs split the paragraphs here, where kChromiumAllText uses bare "\n".
constexpr auto kFirefoxAllText =
    "Zasto je zena otisla u skolu?\r\n"
    "\r\n"
    "Djuro ne zna da cemo sutra doci, skolu & vise."sv;
// The CRLF pairs are kept after the correction; only the letters differ from kFirefoxAllText.
constexpr auto kFirefoxAllCorrectedText =
    "Zašto je žena otišla u školu?\r\n"
    "\r\n"
    "Đuro ne zna da ćemo sutra doći, školu & više."sv;
// The same edits as in kChromiumAllCorrectedHtml, with the href and the &amp; entity unchanged.
constexpr auto kFirefoxAllCorrectedHtml =
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"><p>Zašto je <b>žena</b>"
    " otišla u <a href=\"https://skola.ba/zena\">školu</a>?</p><p>Đuro ne zna da <i>ćemo</i>"
    " sutra doći, <b>šk</b>olu &amp; više.</p>"sv;

// The fragment is the meta element, a bold element and loose text ending at " u", with no element
// around them.
constexpr auto kFirefoxPartHtml =
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"><b>zena</b> otisla"
    " u"sv;
// Equal to kChromiumPartText: the two partial copies differ only in their HTML.
constexpr auto kFirefoxPartText =
    "zena otisla u"sv;
// Equal byte for byte to kChromiumPartCorrectedText.
constexpr auto kFirefoxPartCorrectedText =
    "žena otišla u"sv;
// The meta element is left as it came; only "zena" and "otisla" are corrected.
constexpr auto kFirefoxPartCorrectedHtml =
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"><b>žena</b> otišla"
    " u"sv;

// A whole document whose first paragraph starts with a line break after its opening tag. The
// explicit "\0" at the end is kept by the sv literal as the last byte, so size() counts it, where
// a plain C string would stop before it.
constexpr auto kWriterHtml =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "\t<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"/>\n"
    "\t<title></title>\n"
    "\t<meta name=\"generator\" content=\"LibreOffice 7.4.7.2 (Linux)\"/>\n"
    "\t<style type=\"text/css\">\n"
    "\t\t@page { size: 8.27in 11.69in; margin: 0.79in }\n"
    "\t\tp { line-height: 115%; margin-bottom: 0.1in; background: transparent }\n"
    "\t\ta:link { color: #000080; text-decoration: underline }\n"
    "\t</style>\n"
    "</head>\n"
    "<body lang=\"en-US\" link=\"#000080\" vlink=\"#800000\" dir=\"ltr\"><p style=\"line-height:"
    " 100%; margin-bottom: 0in\">\n"
    "Zasto je zena <b>otisla</b> u <a href=\"https://skola.ba/zena\">skolu</a>?</p>\n"
    "<p style=\"line-height: 100%; margin-bottom: 0in\">Djuro ne zna da <i>cemo</i>\n"
    "sutra doci, <b>sk</b>olu &amp; vise.</p>\n"
    "</body>\n"
    "</html>\0"sv;
// A single "\n" separates the paragraphs. The HTML's line break after the first p tag has no
// counterpart here, and the one between "cemo" and "sutra" shows as a space.
constexpr auto kWriterText =
    "Zasto je zena otisla u skolu?\n"
    "Djuro ne zna da cemo sutra doci, skolu & vise."sv;
// The single newline between paragraphs is kept, and there is still none at the end.
constexpr auto kWriterCorrectedText =
    "Zašto je žena otišla u školu?\n"
    "Đuro ne zna da ćemo sutra doći, školu & više."sv;
// The trailing NUL and every line break of the source are kept. Here the bold element holds
// "otišla" rather than "žena" as in the other copies.
constexpr auto kWriterCorrectedHtml =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "\t<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"/>\n"
    "\t<title></title>\n"
    "\t<meta name=\"generator\" content=\"LibreOffice 7.4.7.2 (Linux)\"/>\n"
    "\t<style type=\"text/css\">\n"
    "\t\t@page { size: 8.27in 11.69in; margin: 0.79in }\n"
    "\t\tp { line-height: 115%; margin-bottom: 0.1in; background: transparent }\n"
    "\t\ta:link { color: #000080; text-decoration: underline }\n"
    "\t</style>\n"
    "</head>\n"
    "<body lang=\"en-US\" link=\"#000080\" vlink=\"#800000\" dir=\"ltr\"><p style=\"line-height:"
    " 100%; margin-bottom: 0in\">\n"
    "Zašto je žena <b>otišla</b> u <a href=\"https://skola.ba/zena\">školu</a>?</p>\n"
    "<p style=\"line-height: 100%; margin-bottom: 0in\">Đuro ne zna da <i>ćemo</i>\n"
    "sutra doći, <b>šk</b>olu &amp; više.</p>\n"
    "</body>\n"
    "</html>\0"sv;

// Each paragraph is followed by "\n", and a third paragraph holds only a br element and a newline,
// so no letters to correct sit in it.
constexpr auto kThunderbirdHtml =
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"><p>Zasto je <b>zena</b>"
    " otisla u <a href=\"https://skola.ba/zena\">skolu</a>?</p>\n"
    "<p>Djuro ne zna da <i>cemo</i> sutra doci, <b>sk</b>olu &amp; vise.</p>\n"
    "<p><br>\n"
    "</p>\n"sv;
// The only text among these fixtures that ends with line ends: three CRLF pairs follow the last
// sentence.
constexpr auto kThunderbirdText =
    "Zasto je zena otisla u skolu?\r\n"
    "\r\n"
    "Djuro ne zna da cemo sutra doci, skolu & vise.\r\n"
    "\r\n"
    "\r\n"sv;
// The three trailing CRLF pairs stay unchanged after the last corrected word.
constexpr auto kThunderbirdCorrectedText =
    "Zašto je žena otišla u školu?\r\n"
    "\r\n"
    "Đuro ne zna da ćemo sutra doći, školu & više.\r\n"
    "\r\n"
    "\r\n"sv;
// Only letters in the first two paragraphs change; the empty paragraph, with its br and newlines,
// is as it came.
constexpr auto kThunderbirdCorrectedHtml =
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"><p>Zašto je <b>žena</b>"
    " otišla u <a href=\"https://skola.ba/zena\">školu</a>?</p>\n"
    "<p>Đuro ne zna da <i>ćemo</i> sutra doći, <b>šk</b>olu &amp; više.</p>\n"
    "<p><br>\n"
    "</p>\n"sv;

}  // namespace tarnovel::fixture
