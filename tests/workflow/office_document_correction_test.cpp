// A correction carried into the document a word processor copies: the text of its paragraphs
// changes letter by letter, its markup and every other member of its package stay.
#include "platform/archive/zip_package.hpp"
#include "workflow/rich_text_correction.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <variant>

namespace tarnovel::RichTextCorrection {
namespace {

using namespace std::string_literals;
using Outcome = std::variant<std::string, RichTextError>;

// Both outcomes become one string, so EXPECT_EQ compares a text with an error and prints either
// readably.
std::string shown(const Outcome& outcome) {
    if (const auto* error = std::get_if<RichTextError>(&outcome)) return "error " + std::string(describe(*error));
    return std::get<std::string>(outcome);
}

// A content.xml around `body`, the inside of office:text.
std::string content(const std::string& body) {
    // The same wrapper goes around input and expected output. Its styles and sequence declarations
    // hold no paragraph text, so the correction must leave them byte for byte.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content office:version=\"1.3\">"
           "<office:automatic-styles><style:style style:name=\"T1\" style:family=\"text\">"
           "<style:text-properties fo:font-weight=\"bold\"/></style:style></office:automatic-styles>"
           "<office:body><office:text><text:sequence-decls><text:sequence-decl text:name=\"Table\"/>"
           "</text:sequence-decls>" +
           body + "</office:text></office:body></office:document-content>";
}

struct OfficeCase {
    const char* name;
    std::string body;
    // The plain text separates paragraphs with '\n'.
    std::string original;   // the plain text copied beside it
    std::string corrected;  // its correction
    Outcome expected;       // the corrected body, or an error

    // Only the name is printed, keeping failure output short despite the long bodies.
    friend void PrintTo(const OfficeCase& c, std::ostream* os) { *os << c.name; }
};

class OfficeTextCorrectionTest : public ::testing::TestWithParam<OfficeCase> {};

TEST_P(OfficeTextCorrectionTest, ChangesOnlyTheCorrectedLetters) {
    const OfficeCase& c = GetParam();
    Outcome expected = c.expected;
    // Only a text expectation is wrapped; an error is compared as it is.
    if (auto* body = std::get_if<std::string>(&expected)) *body = content(*body);
    EXPECT_EQ(shown(correctOfficeText(content(c.body), c.original, c.corrected)), shown(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Paragraphs, OfficeTextCorrectionTest,
    ::testing::Values(
        OfficeCase{"boldSpanAndLinkInTwoParagraphs",
                   "<text:p text:style-name=\"Standard\">Zasto je zena <text:span text:style-name=\"T1\">otisla</text:span>"
                   " u skolu? <text:a xlink:type=\"simple\" xlink:href=\"https://skola.ba/zena\">ovdje</text:a>.</text:p>"
                   "<text:p text:style-name=\"Standard\">Djuro ne zna da cemo sutra doci.</text:p>",
                   "Zasto je zena otisla u skolu? ovdje.\nDjuro ne zna da cemo sutra doci.",
                   "Zašto je žena otišla u školu? ovdje.\nĐuro ne zna da ćemo sutra doći.",
                   "<text:p text:style-name=\"Standard\">Zašto je žena <text:span text:style-name=\"T1\">otišla</text:span>"
                   " u školu? <text:a xlink:type=\"simple\" xlink:href=\"https://skola.ba/zena\">ovdje</text:a>.</text:p>"
                   "<text:p text:style-name=\"Standard\">Đuro ne zna da ćemo sutra doći.</text:p>"s},
        OfficeCase{"wordSplitByASpan", "<text:p>u <text:span text:style-name=\"T1\">sk</text:span>olu</text:p>", "u skolu",
                   "u školu", "<text:p>u <text:span text:style-name=\"T1\">šk</text:span>olu</text:p>"s},
        // Spaces, tabs and line breaks are elements of their own; a plain text has them as
        // characters, which count only as breaks.
        OfficeCase{"spacingElements", "<text:p>a<text:s text:c=\"2\"/>zena<text:tab/>cemo<text:line-break/>doci</text:p>",
                   "a   zena\tcemo\ndoci", "a   žena\tćemo\ndoći",
                   "<text:p>a<text:s text:c=\"2\"/>žena<text:tab/>ćemo<text:line-break/>doći</text:p>"s},
        OfficeCase{"headingAndListItem",
                   "<text:h text:outline-level=\"1\">Skola</text:h><text:list><text:list-item><text:p>cemo</text:p>"
                   "</text:list-item></text:list>",
                   "Skola\ncemo", "Škola\nćemo",
                   "<text:h text:outline-level=\"1\">Škola</text:h><text:list><text:list-item><text:p>ćemo</text:p>"
                   "</text:list-item></text:list>"s},
        // What is not the paragraph's text stays as it is, even where it has the same words.
        OfficeCase{"notesAnnotationsAndFramesStay",
                   "<text:p>zena<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
                   "<text:note-body><text:p>zena</text:p></text:note-body></text:note> <office:annotation>"
                   "<text:p>cemo</text:p></office:annotation>cemo<draw:frame><draw:text-box><text:p>doci</text:p>"
                   "</draw:text-box></draw:frame> doci</text:p>",
                   "zena cemo doci", "žena ćemo doći",
                   "<text:p>žena<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
                   "<text:note-body><text:p>zena</text:p></text:note-body></text:note> <office:annotation>"
                   "<text:p>cemo</text:p></office:annotation>ćemo<draw:frame><draw:text-box><text:p>doci</text:p>"
                   "</draw:text-box></draw:frame> doći</text:p>"s},
        OfficeCase{"references", "<text:p>&quot;zena&quot; &amp; &#353;kola</text:p>", "\"zena\" & škola",
                   "\"žena\" & škola", "<text:p>&quot;žena&quot; &amp; &#353;kola</text:p>"s}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever cannot be carried over exactly gives an error, and the caller pastes plain text.
INSTANTIATE_TEST_SUITE_P(
    Refused, OfficeTextCorrectionTest,
    ::testing::Values(
        // Text outside the paragraphs is not the document's text.
        OfficeCase{"textOutsideParagraphs", "zena<text:p>ide</text:p>", "zena ide", "žena ide", RichTextError::textDiffers},
        OfficeCase{"paragraphsRunTogether", "<text:p>zena</text:p><text:p>je</text:p>", "zenaje", "ženaje",
                   RichTextError::textDiffers},
        OfficeCase{"listLabelInThePlainText", "<text:list><text:list-item><text:p>cemo</text:p></text:list-item></text:list>",
                   "1. cemo", "1. ćemo", RichTextError::textDiffers},
        OfficeCase{"endTagOfAnotherElement", "<text:p>zena</text:span>", "zena", "žena", RichTextError::unclosedMarkup},
        OfficeCase{"unclosedTag", "<text:p text:style-name=\"a>zena</text:p>", "zena", "žena",
                   RichTextError::unclosedMarkup},
        OfficeCase{"notUtf8", "<text:p>zena \xC3(</text:p>", "zena ", "žena ", RichTextError::notUtf8},
        OfficeCase{"spaceRemoved", "<text:p>ne znam</text:p>", "ne znam", "neznam", RichTextError::spacingChanged}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OfficeTextCorrectionTest, AnElementLeftOpenIsRefused) {
    // `office:text` is opened and never closed.
    EXPECT_EQ(shown(correctOfficeText("<office:text><text:p>zena</text:p>", "zena", "žena")),
              shown(RichTextError::unclosedMarkup));
}

std::string file(const char* path) {
    // A missing file gives an empty string, which the test below rejects first.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns null when no member has that name.
const platform::ZipMember* member(const std::vector<platform::ZipMember>& members, const std::string& name) {
    for (const auto& m : members)
        if (m.name == name) return &m;
    return nullptr;
}

// A word processor's own copy of two paragraphs with a bold word and a link: its package
// comes back with the content corrected and every other member, its order and its
// compression as they were (the package type must stay first and stored).
TEST(OfficeDocumentCorrectionTest, CorrectsTheContentOfACopiedPackage) {
    const std::string package = file(TARNOVEL_WRITER_COPY);
    // Empty means the copied package could not be read.
    ASSERT_FALSE(package.empty());
    const auto result = correctOfficeDocument(package, "Zasto je zena otisla u skolu? Vidi ovdje.\nDjuro ne zna da cemo sutra doci.",
                                              "Zašto je žena otišla u školu? Vidi ovdje.\nĐuro ne zna da ćemo sutra doći.");
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << shown(result);
    // The original member list, in order, to compare the rewritten package against.
    const auto before = std::get<std::vector<platform::ZipMember>>(platform::readZip(package));
    const auto after = platform::readZip(std::get<std::string>(result));
    ASSERT_TRUE(std::holds_alternative<std::vector<platform::ZipMember>>(after));
    const auto& members = std::get<std::vector<platform::ZipMember>>(after);
    ASSERT_EQ(members.size(), before.size());
    // Checked separately: the package type must be the first member and stored uncompressed.
    EXPECT_EQ(members.front().name, "mimetype");
    EXPECT_FALSE(members.front().compressed);
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(members[i].name, before[i].name);
        EXPECT_EQ(members[i].compressed, before[i].compressed);
        // Every member but content.xml must come back with the same bytes.
        if (members[i].name != "content.xml") {
            EXPECT_EQ(members[i].data, before[i].data) << members[i].name;
        }
    }
    const std::string corrected = member(members, "content.xml")->data;
    // The href in the copied document is not part of the plain text, so only the link's text
    // "ovdje" is matched and the search stops at the href.
    EXPECT_NE(corrected.find("<text:p text:style-name=\"Standard\">Zašto je žena <text:span text:style-name=\"T1\">"
                             "otišla</text:span> u školu? Vidi <text:a xlink:type=\"simple\" "
                             "xlink:href=\"https://example.org/\""),
              std::string::npos)
        << corrected;
    EXPECT_NE(corrected.find(">Đuro ne zna da ćemo sutra doći.</text:p>"), std::string::npos) << corrected;
}

TEST(OfficeDocumentCorrectionTest, RefusesWhatIsNotAPackageItCanRewrite) {
    // A readable zip with no content.xml, which counts as unreadable for this purpose.
    const std::string withoutContent = platform::writeZip({{"mimetype", "application/vnd.oasis.opendocument.text", false}});
    // A readable package whose text "kuca" does not match the plain "zena".
    const std::string wrongText = platform::writeZip({{"content.xml", content("<text:p>kuca</text:p>"), true}});
    const struct {
        const char* name;
        std::string package;
        RichTextError error;
    } cases[] = {
        {"notAZip", "<text:p>zena</text:p>", RichTextError::unreadablePackage},
        {"truncated", file(TARNOVEL_WRITER_COPY).substr(0, 3000), RichTextError::unreadablePackage},
        {"noContent", withoutContent, RichTextError::unreadablePackage},
        {"otherText", wrongText, RichTextError::textDiffers},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(correctOfficeDocument(c.package, "zena", "žena")), shown(c.error)) << c.name;
}

}  // namespace
}  // namespace tarnovel::RichTextCorrection
