/*
 * Checks correctHtml, which carries a correction of plain text over into the HTML that was copied
 * with it. Given the HTML, the plain text copied beside it and the corrected plain text, it
 * returns the HTML with only the changed letters replaced, or a RichTextError. Each HtmlCase is
 * one parameter, and the single test compares actual and expected outcomes as strings through
 * shown, so a mismatch prints either HTML or an error description. Three instantiations cover
 * hand-written markup, HTML captured from applications together with what they left after the
 * paste, and inputs that must give an error.
 */
#include "workflow/rich_text_correction.hpp"

#include "workflow/copied_html_fixtures.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>

namespace tarnovel::RichTextCorrection {
namespace {

using namespace std::string_literals;
using Outcome = std::variant<std::string, RichTextError>;

// One parameter row. The instantiations' lambdas turn name into the test's name suffix, so each
// name must be a valid, unique gtest identifier within its instantiation.
struct HtmlCase {
    const char* name;
    // The copied HTML. In the cases, a character reference such as &nbsp; or &amp; stands for its
    // one character when matched against original, and markup, comments, head content and scripts
    // match nothing.
    std::string html;
    std::string original;   // the plain text copied beside it
    std::string corrected;  // its correction
    // Either the corrected HTML, given with the s suffix so it is a std::string, or the error
    // correctHtml must return. A refused case expects only the error, never partial HTML.
    Outcome expected;

    // Lets gtest print just the case name for a failing parameter instead of dumping its long
    // strings.
    friend void PrintTo(const HtmlCase& c, std::ostream* os) { *os << c.name; }
};

// Turns either outcome into one string, prefixing errors with "error " and their description. A
// wrong error and a wrong HTML result then fail the same EXPECT_EQ with readable output, and an
// error can never compare equal to HTML.
std::string shown(const Outcome& outcome) {
    if (const auto* error = std::get_if<RichTextError>(&outcome)) return "error " + std::string(describe(*error));
    return std::get<std::string>(outcome);
}

// Parameterized over HtmlCase, so every instantiation below runs the one test with its own rows.
class RichTextCorrectionTest : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(RichTextCorrectionTest, ChangesOnlyTheCorrectedLetters) {
    const HtmlCase& c = GetParam();
    // The arguments go in the order HTML, copied plain text, corrected plain text. Comparing
    // through shown on both sides means the variant's alternatives never have to be compared
    // directly.
    EXPECT_EQ(shown(correctHtml(c.html, c.original, c.corrected)), shown(c.expected));
}

// Markup the way editors write it.
INSTANTIATE_TEST_SUITE_P(
    Markup, RichTextCorrectionTest,
    ::testing::Values(
        HtmlCase{"boldAroundWords", "Zasto je <b>zena otisla</b> u skolu", "Zasto je zena otisla u skolu",
                 "Zašto je žena otišla u školu", "Zašto je <b>žena otišla</b> u školu"s},
        HtmlCase{"boldInsideAWord", "u <b>sk</b>olu i s<i>kolu</i>", "u skolu i skolu", "u školu i školu",
                 "u <b>šk</b>olu i š<i>kolu</i>"s},
        // Each new letter takes the place of the one it replaces.
        HtmlCase{"lettersInTwoElements", "<b>ce</b><i>sce</i>", "cesce", "češće", "<b>če</b><i>šće</i>"s},
        // A letter that replaces two takes the first one's place; added letters follow the
        // letter before them.
        HtmlCase{"shrinksAcrossElements", "<b>D</b>juro", "Djuro", "Đuro", "<b>Đ</b>uro"s},
        HtmlCase{"growsAfterTheLetterBefore", "<u>l</u>epo <b>mleko</b>", "lepo mleko", "lijepo mlijeko",
                 "<u>lij</u>epo <b>mlijeko</b>"s},
        HtmlCase{"linkAddressesStay",
                 "<a href=\"https://skola.ba/zena\" title=\"zena\">skolu</a> <a href='cemo'>cemo</a>",
                 "skolu cemo", "školu ćemo",
                 "<a href=\"https://skola.ba/zena\" title=\"zena\">školu</a> <a href='cemo'>ćemo</a>"s},
        HtmlCase{"attributeWithAngleBracket", "<span title=\"a>zena\">zena</span>", "zena", "žena",
                 "<span title=\"a>zena\">žena</span>"s},
        HtmlCase{"references", "zena&nbsp;&amp;&#32;zen&#97; &lt;b&gt;cemu &#x161;to", "zena & zena <b>cemu što",
                 "žena & žena <b>čemu što", "žena&nbsp;&amp;&#32;žen&#97; &lt;b&gt;čemu &#x161;to"s},
        // A letter written as a reference is replaced by the new letter itself.
        HtmlCase{"changedLetterWrittenAsReference", "&#122;ena", "zena", "žena", "žena"s},
        HtmlCase{"paragraphsAndLineBreaks", "<p>Prvi je cist</p>\n<p>drugi<br>zena</p>",
                 "Prvi je cist\n\ndrugi\nzena", "Prvi je čist\n\ndrugi\nžena",
                 "<p>Prvi je čist</p>\n<p>drugi<br>žena</p>"s},
        HtmlCase{"hiddenTextStays",
                 "<html><head><title>zena</title><style>b{}</style></head><body><!-- zena --><b>zena</b>"
                 "<script>var zena;</script></body></html>",
                 "zena", "žena",
                 "<html><head><title>zena</title><style>b{}</style></head><body><!-- zena --><b>žena</b>"
                 "<script>var zena;</script></body></html>"s},
        HtmlCase{"nothingToCorrect", "<b>Kuca</b> je", "Kuca je", "Kuca je", "<b>Kuca</b> je"s}),
    [](const auto& info) { return std::string(info.param.name); });

// What the applications copied, and what they left after the corrected HTML was pasted back.
INSTANTIATE_TEST_SUITE_P(
    CopiedByApplications, RichTextCorrectionTest,
    ::testing::Values(
        HtmlCase{"chromiumAll", std::string(fixture::kChromiumAllHtml), std::string(fixture::kChromiumAllText),
                 std::string(fixture::kChromiumAllCorrectedText), std::string(fixture::kChromiumAllCorrectedHtml)},
        HtmlCase{"chromiumPart", std::string(fixture::kChromiumPartHtml), std::string(fixture::kChromiumPartText),
                 std::string(fixture::kChromiumPartCorrectedText),
                 std::string(fixture::kChromiumPartCorrectedHtml)},
        HtmlCase{"firefoxAll", std::string(fixture::kFirefoxAllHtml), std::string(fixture::kFirefoxAllText),
                 std::string(fixture::kFirefoxAllCorrectedText), std::string(fixture::kFirefoxAllCorrectedHtml)},
        HtmlCase{"firefoxPart", std::string(fixture::kFirefoxPartHtml), std::string(fixture::kFirefoxPartText),
                 std::string(fixture::kFirefoxPartCorrectedText), std::string(fixture::kFirefoxPartCorrectedHtml)},
        HtmlCase{"writer", std::string(fixture::kWriterHtml), std::string(fixture::kWriterText),
                 std::string(fixture::kWriterCorrectedText), std::string(fixture::kWriterCorrectedHtml)},
        HtmlCase{"thunderbird", std::string(fixture::kThunderbirdHtml), std::string(fixture::kThunderbirdText),
                 std::string(fixture::kThunderbirdCorrectedText),
                 std::string(fixture::kThunderbirdCorrectedHtml)}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever cannot be carried over exactly gives an error, and the caller pastes plain text.
INSTANTIATE_TEST_SUITE_P(
    Refused, RichTextCorrectionTest,
    ::testing::Values(
        HtmlCase{"otherWords", "<b>zena</b> ide", "zena je", "žena je", RichTextError::textDiffers},
        HtmlCase{"textTheHtmlDoesNotHave", "<b>zena</b>", "zena je", "žena je", RichTextError::textDiffers},
        // Two paragraphs are two words, however the plain text runs them together.
        HtmlCase{"breakTheTextDoesNotHave", "<p>zena</p><p>je</p>", "zenaje", "ženaje", RichTextError::textDiffers},
        HtmlCase{"breakInsideAWord", "zen<br>a", "zena", "žena", RichTextError::textDiffers},
        HtmlCase{"unknownReference", "&scedil;ena", "şena", "şena", RichTextError::textDiffers},
        HtmlCase{"unclosedTag", "<b class=\"x>zena", "zena", "žena", RichTextError::unclosedMarkup},
        HtmlCase{"unclosedComment", "zena<!-- x", "zena", "žena", RichTextError::unclosedMarkup},
        HtmlCase{"unclosedStyle", "<style>b{}", "", "", RichTextError::unclosedMarkup},
        HtmlCase{"notUtf8", "zena \xC3(", "zena ", "žena ", RichTextError::notUtf8},
        HtmlCase{"plainTextNotUtf8", "zena", "zena\xFF", "žena", RichTextError::notUtf8},
        HtmlCase{"spaceRemoved", "ne <b>znam</b>", "ne znam", "neznam", RichTextError::spacingChanged},
        HtmlCase{"spaceAdded", "<b>neznam</b>", "neznam", "ne znam", RichTextError::spacingChanged},
        // A reference that the correction would complete shows something else than it.
        HtmlCase{"referenceFormedByTheCorrection", "&amp x", "&amp x", "&amp; x", RichTextError::resultDiffers}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnovel::RichTextCorrection
