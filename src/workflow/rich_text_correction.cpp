/*
 * Carries a plain-text correction into formatted markup. correctMarkup reads the markup into shown
 * characters through the given reader and checks that they match the original plain text. It turns
 * each character edit into a byte replacement at the matching place in the markup and applies
 * them. It then reads the result again to prove the markup is unchanged and the text is now the
 * corrected one. correctHtml and correctOfficeText differ only in the reader;
 * correctOfficeDocument unpacks a zip package, corrects its content.xml and packs it again.
 */
#include "workflow/rich_text_correction.hpp"

#include "engine/unicode_text.hpp"
#include "platform/archive/zip_package.hpp"
#include "workflow/character_edit.hpp"
#include "workflow/shown_text.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tarnovel::RichTextCorrection {
namespace {

using ShownText::Character;

// Bytes [begin, end) of the HTML that give way to `text`.
struct Replacement {
    // Equal begin and end make a pure insertion at that byte.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;
};

RichTextError fromShown(ShownText::ShownTextError error) {
    // Any error other than notUtf8 is reported as unclosedMarkup.
    return error == ShownText::ShownTextError::notUtf8 ? RichTextError::notUtf8 : RichTextError::unclosedMarkup;
}

std::string escaped(std::string_view text) {
    std::string result;
    for (const char c : text) {
        // Only &, < and > are escaped; quotes pass unchanged.
        if (c == '&') result += "&amp;";
        else if (c == '<') result += "&lt;";
        else if (c == '>') result += "&gt;";
        else result += c;
    }
    return result;
}

bool hasSpace(std::string_view text) {
    const auto characters = UnicodeText::characters(text);
    // The text is split into user-perceived characters, so a space inside a longer character
    // sequence counts too.
    return std::any_of(characters.begin(), characters.end(), [](auto c) { return UnicodeText::isWhitespace(c); });
}

// The index of the first character of `plain` whose bytes begin at or after `offset`.
std::size_t firstFrom(const std::vector<Character>& plain, std::size_t offset) {
    // Needs `plain` ordered by begin; an offset past the last character gives plain.size().
    return static_cast<std::size_t>(
        std::lower_bound(plain.begin(), plain.end(), offset,
                         [](const Character& c, std::size_t at) { return c.begin < at; }) -
        plain.begin());
}

std::string applied(std::string_view html, std::vector<Replacement> replacements) {
    // Stable, so replacements sharing a begin keep their order; the loop needs them not to
    // overlap. Worked: "ab<b>c</b>" with {5, 6, "x"} copies "ab<b>", adds "x", then copies "</b>",
    // giving "ab<b>x</b>".
    std::stable_sort(replacements.begin(), replacements.end(),
                     [](const Replacement& a, const Replacement& b) { return a.begin < b.begin; });
    std::string result;
    std::size_t at = 0;
    for (const Replacement& r : replacements) {
        result.append(html.substr(at, r.begin - at));
        result += r.text;
        at = r.end;
    }
    result.append(html.substr(at));
    return result;
}

bool sameMarkup(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    // True only for the same length and the same pieces in the same order.
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

std::string_view describe(RichTextError error) {
    switch (error) {
    case RichTextError::notUtf8: return "notUtf8";
    case RichTextError::unclosedMarkup: return "unclosedMarkup";
    case RichTextError::textDiffers: return "textDiffers";
    case RichTextError::spacingChanged: return "spacingChanged";
    case RichTextError::resultDiffers: return "resultDiffers";
    case RichTextError::unreadablePackage: return "unreadablePackage";
    }
    // Reached only by a value outside the listed errors.
    return "unknown";
}

namespace {

using Shown = std::variant<ShownText::Html, ShownText::ShownTextError> (*)(std::string_view);

// `source` (markup that `show` reads) with the letters that `corrected` changes in `original`.
std::variant<std::string, RichTextError> correctMarkup(std::string_view html, Shown show, std::string_view original,
                                                       std::string_view corrected) {
    auto shownHtml = show(html);
    if (const auto* error = std::get_if<ShownText::ShownTextError>(&shownHtml)) return fromShown(*error);
    const ShownText::Html& before = std::get<ShownText::Html>(shownHtml);
    auto shownOriginal = ShownText::ofPlainText(original);
    auto shownCorrected = ShownText::ofPlainText(corrected);
    if (const auto* error = std::get_if<ShownText::ShownTextError>(&shownOriginal)) return fromShown(*error);
    if (const auto* error = std::get_if<ShownText::ShownTextError>(&shownCorrected)) return fromShown(*error);
    const auto& plain = std::get<std::vector<Character>>(shownOriginal);
    // The i-th character of the plain text is the i-th the HTML shows.
    if (!ShownText::sameText(plain, before.characters)) return RichTextError::textDiffers;

    const std::vector<std::string_view> characters = UnicodeText::characters(original);
    std::vector<std::size_t> offsets;  // of each user-perceived character, and the end
    offsets.reserve(characters.size() + 1);
    // Byte offsets, so edit.position, which counts characters, can be turned into bytes of
    // `original`.
    for (const std::string_view c : characters) offsets.push_back(static_cast<std::size_t>(c.data() - original.data()));
    offsets.push_back(original.size());

    std::vector<Replacement> replacements;
    for (const CharacterEdit& edit : characterEdits(original, corrected)) {
        if (hasSpace(edit.removed) || hasSpace(edit.inserted)) return RichTextError::spacingChanged;
        const std::size_t begin = offsets[edit.position];
        const std::size_t end = begin + edit.removed.size();
        // begin and end are byte positions in the plain text; first and last are the plain
        // characters they cover, and their counterparts in `before` give the markup bytes.
        const std::size_t first = firstFrom(plain, begin), last = firstFrom(plain, end);
        const std::string text = escaped(edit.inserted);
        // For a replacement, the first covered character takes the inserted text in its place,
        // inside whatever markup surrounds it, and the other covered characters are removed.
        if (first < last) {
            replacements.push_back({before.characters[first].begin, before.characters[first].end, text});
            for (std::size_t k = first + 1; k < last; ++k)
                replacements.push_back({before.characters[k].begin, before.characters[k].end, {}});
        } else if (first > 0 && plain[first - 1].end == begin) {
            // A pure insertion right after a character goes at that character's markup end, so it
            // shares its formatting; e.g. "s" added after "cat" in "<i>cat</i>" goes before
            // "</i>".
            const std::size_t at = before.characters[first - 1].end;
            replacements.push_back({at, at, text});
        } else if (first < plain.size() && plain[first].begin == begin) {
            // Otherwise the insertion goes at the start of the following character and takes its
            // formatting.
            const std::size_t at = before.characters[first].begin;
            replacements.push_back({at, at, text});
        } else {
            // Letters with spaces on both sides would be a word of their own.
            return RichTextError::spacingChanged;
        }
    }

    std::string result = applied(html, std::move(replacements));
    // Reading the result again catches an edit that changed the markup or did not yield the
    // corrected text; either one refuses the whole correction.
    auto shownResult = show(result);
    const auto* after = std::get_if<ShownText::Html>(&shownResult);
    if (after == nullptr || !sameMarkup(before.markup, after->markup) ||
        !ShownText::sameText(std::get<std::vector<Character>>(shownCorrected), after->characters))
        return RichTextError::resultDiffers;
    return result;
}

}  // namespace

std::variant<std::string, RichTextError> correctHtml(std::string_view html, std::string_view original,
                                                     std::string_view corrected) {
    return correctMarkup(html, ShownText::ofHtml, original, corrected);
}

std::variant<std::string, RichTextError> correctOfficeText(std::string_view xml, std::string_view original,
                                                           std::string_view corrected) {
    return correctMarkup(xml, ShownText::ofOfficeText, original, corrected);
}

std::variant<std::string, RichTextError> correctOfficeDocument(std::string_view package, std::string_view original,
                                                               std::string_view corrected) {
    auto read = platform::readZip(package);
    // A zip read error and a missing content.xml member both give unreadablePackage.
    if (std::holds_alternative<platform::ZipError>(read)) return RichTextError::unreadablePackage;
    auto& members = std::get<std::vector<platform::ZipMember>>(read);
    const auto content = std::find_if(members.begin(), members.end(),
                                      [](const platform::ZipMember& m) { return m.name == "content.xml"; });
    if (content == members.end()) return RichTextError::unreadablePackage;
    auto text = correctOfficeText(content->data, original, corrected);
    if (const auto* error = std::get_if<RichTextError>(&text)) return *error;
    // Only content.xml changes; every other member is written back as read.
    content->data = std::move(std::get<std::string>(text));
    return platform::writeZip(members);
}

}  // namespace tarnovel::RichTextCorrection
