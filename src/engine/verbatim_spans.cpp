/*
 * Finds the stretches of a text that must stay as typed. find splits the text at ASCII and Unicode
 * white space into stretches, skips any stretch with none of the marks a rule needs, and hands the
 * rest to classify. classify strips opening and closing marks and drops hashtags. It then tries,
 * in turn, a link, an e-mail address, a handle, a path, a host with a path and a name joined by
 * '_', each of which yields the whole stretch as one span. Failing all of those, addCodeStyleWords
 * searches the stretch's letter runs for camelCase humps. Stretches are visited left to right, and
 * a link's code-style words come before the link, so spans stay in order.
 */
#include "engine/verbatim_spans.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "engine/bcs_tokenizer.hpp"
#include "engine/unicode_text.hpp"

namespace tarnovel::VerbatimSpans {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }
bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
// Every byte of a multi-byte UTF-8 sequence has the high bit set, so the rules below treat any
// such byte as part of a word or label.
bool isNonAscii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
char asciiLower(char c) { return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLower(text[i]) != prefix[i]) return false;
    }
    return true;
}

// Byte length of the white space character at `at`, or 0.
std::size_t whitespaceAt(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (!isNonAscii(c)) return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ? 1 : 0;
    static constexpr std::array<std::string_view, 8> kWide{"\u00A0", "\u1680", "\u2028", "\u2029",
                                                           "\u202F", "\u205F", "\u3000", "\u0085"};
    // Ill-formed or truncated UTF-8 matches none of these and returns 0, so such bytes stay inside
    // a stretch.
    const std::string_view rest = text.substr(at);
    for (std::string_view space : kWide) {
        if (rest.starts_with(space)) return space.size();
    }
    // U+2000 to U+200A: E2 80 80 to E2 80 8A.
    if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' && static_cast<unsigned char>(rest[2]) >= 0x80 &&
        static_cast<unsigned char>(rest[2]) <= 0x8A)
        return 3;
    return 0;
}

// Quotes and brackets around a stretch, which are not part of it.
constexpr std::array<std::string_view, 11> kWideQuotes{"\u201E", "\u201C", "\u201D", "\u2018", "\u2019", "\u00AB",
                                                       "\u00BB", "\u2039", "\u203A", "\u201A", "\u2026"};

// Returns the byte length of one opening mark; classify calls it repeatedly, so "(«x" loses both
// marks.
std::size_t openerAt(std::string_view core) {
    if (core.empty()) return 0;
    if (std::string_view("([{<\"'`").find(core.front()) != std::string_view::npos) return 1;
    for (std::string_view quote : kWideQuotes) {
        if (core.starts_with(quote)) return quote.size();
    }
    return 0;
}

// Sentence punctuation counts as a closer, so "gmail.com." ends before its last dot and "x..."
// loses all three dots one call at a time.
std::size_t closerAtEnd(std::string_view core) {
    if (core.empty()) return 0;
    if (std::string_view(".,;:!?)]}>\"'`").find(core.back()) != std::string_view::npos) return 1;
    for (std::string_view quote : kWideQuotes) {
        if (core.ends_with(quote)) return quote.size();
    }
    return 0;
}

bool isHostLabelCharacter(char c) { return isAsciiAlnum(c) || c == '-' || isNonAscii(c); }

// "gmail.com", "www.skola.ba": labels joined by dots, the last of two letters or more.
bool isDottedHost(std::string_view host) {
    std::size_t labels = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
        // An empty label rejects a leading, trailing or doubled dot: "a..ba" fails at its middle
        // label.
        if (label.empty() || !std::all_of(label.begin(), label.end(), isHostLabelCharacter)) return false;
        ++labels;
        if (dot == std::string_view::npos) {
            const bool lettersOnly = label.size() >= 2 && std::all_of(label.begin(), label.end(), [](char c) {
                return isAsciiLetter(c) || isNonAscii(c);
            });
            // "skola.ba" has two labels and ends in letters, so it passes; "1.5" fails on its
            // digit label and "localhost" on having one label.
            return labels >= 2 && lettersOnly;
        }
        start = dot + 1;
    }
}

// Where a link of `core` begins, or npos: a scheme with "://", "mailto:", "www.".
std::size_t linkStart(std::string_view core) {
    if (const std::size_t marker = core.find("://"); marker != std::string_view::npos && marker + 3 < core.size()) {
        std::size_t start = marker;
        while (start > 0 && (isAsciiAlnum(core[start - 1]) || std::string_view("+.-").find(core[start - 1]) !=
                                                                     std::string_view::npos))
            --start;
        while (start < marker && !isAsciiLetter(core[start])) ++start;
        if (start < marker) return start;
    }
    for (std::size_t at = 0; at < core.size(); ++at) {
        // Matches only where a word begins, so "awww.x" is not taken as a link at its second
        // letter.
        if (at > 0 && isAsciiAlnum(core[at - 1])) continue;
        const std::string_view rest = core.substr(at);
        if ((startsWithNoCase(rest, "www.") && rest.size() > 4) ||
            (startsWithNoCase(rest, "mailto:") && rest.size() > 7))
            return at;
    }
    return std::string_view::npos;
}

bool isEmailAddress(std::string_view core) {
    const std::size_t at = core.find('@');
    if (at == 0 || at == std::string_view::npos) return false;
    return isDottedHost(core.substr(at + 1));
}

bool isHandle(std::string_view core) {
    return core.size() >= 2 && core[0] == '@' && (isAsciiAlnum(core[1]) || core[1] == '_');
}

// A rooted path, a home, relative or UNC prefix, or a drive letter with either slash.
bool isPath(std::string_view core) {
    if (core.size() >= 2 && core[0] == '/' &&
        (isAsciiAlnum(core[1]) || isNonAscii(core[1]) || std::string_view("._~-").find(core[1]) != std::string_view::npos))
        return true;
    if (core.starts_with("~/") || core.starts_with("./") || core.starts_with("../") || core.starts_with("\\\\"))
        return true;
    return core.size() >= 3 && isAsciiLetter(core[0]) && core[1] == ':' && (core[2] == '\\' || core[2] == '/');
}

// "klix.ba/vijesti/...": a host and a path, without a scheme.
bool isHostWithPath(std::string_view core) {
    // "klix.ba/vijesti" checks "klix.ba" as its host; a slash at 0 is rejected here and left to
    // isPath.
    const std::size_t slash = core.find('/');
    return slash != std::string_view::npos && slash > 0 && isDottedHost(core.substr(0, slash));
}

bool isIdentifier(std::string_view core) {
    // An underscore counts only with a joining character on both sides, so "x_" and "_x" fail and
    // "snake_case" passes.
    for (std::size_t i = 1; i + 1 < core.size(); ++i) {
        if (core[i] != '_') continue;
        const auto joins = [](char c) { return isAsciiAlnum(c) || isNonAscii(c) || c == '_'; };
        if (joins(core[i - 1]) && joins(core[i + 1])) return true;
    }
    return false;
}

// A word in code style has a capital between lower-case letters after at least two letters
// (camelCase, getElementById, McDonald). A single letter before it is more often a slip of
// the Shift key (zEna) and is left to the dictionary.
template <typename Letter>
bool hasCodeStyleHump(const std::vector<Letter>& letters) {
    // Starting at 2 puts at least two letters before the capital: in "camelCase" the 'C' at 5
    // qualifies, while in "zEna" the 'E' at 1 is never tested.
    for (std::size_t i = 2; i + 1 < letters.size(); ++i) {
        if (letters[i].upper && letters[i - 1].lower && letters[i + 1].lower) return true;
    }
    return false;
}

// A character of a caseless script is a letter with both flags false, so it never makes a hump.
struct Letter {
    bool upper;
    bool lower;
};

void addCodeStyleWords(std::string_view text, std::size_t coreBegin, std::size_t coreEnd, std::vector<Span>& out) {
    const std::string_view core = text.substr(coreBegin, coreEnd - coreBegin);
    // All-ASCII text without a capital cannot have a hump and is skipped; non-ASCII text must be
    // valid UTF-8 before it is walked by characters, otherwise no span is added.
    const bool ascii = std::none_of(core.begin(), core.end(), isNonAscii);
    if (ascii && std::none_of(core.begin(), core.end(), isAsciiUpper)) return;
    if (!ascii && !UnicodeText::isValidUtf8(core)) return;

    std::vector<Letter> letters;
    std::size_t runStart = 0;
    std::size_t offset = 0;
    // The whole letter run becomes the span, with core offsets shifted by coreBegin: in "x.getFoo"
    // the run "getFoo" gives bytes 2 to 8 of the core.
    const auto closeRun = [&](std::size_t runEnd) {
        if (hasCodeStyleHump(letters)) out.push_back(Span{coreBegin + runStart, coreBegin + runEnd});
        letters.clear();
    };
    const auto visit = [&](std::string_view character, bool word, bool upper, bool lower) {
        if (!word) {
            if (!letters.empty()) closeRun(offset);
        } else {
            if (letters.empty()) runStart = offset;
            letters.push_back(Letter{upper, lower});
        }
        // `offset` counts bytes, so run bounds are byte offsets even for multi-byte characters.
        offset += character.size();
    };
    if (ascii) {
        for (std::size_t i = 0; i < core.size(); ++i)
            visit(core.substr(i, 1), isAsciiLetter(core[i]), isAsciiUpper(core[i]), isAsciiLower(core[i]));
    } else {
        for (std::string_view character : UnicodeText::characters(core)) {
            const bool word = BCSTokenizer::isWordCharacter(character);
            visit(character, word, word && UnicodeText::isUppercase(character),
                  word && UnicodeText::isLowercase(character));
        }
    }
    // The last run ends at the core's end and has no separator to close it.
    if (!letters.empty()) closeRun(offset);
}

void classify(std::string_view text, std::size_t begin, std::size_t end, std::vector<Span>& out) {
    while (begin < end) {
        const std::size_t opener = openerAt(text.substr(begin, end - begin));
        if (opener == 0) break;
        begin += opener;
    }
    while (end > begin) {
        const std::size_t closer = closerAtEnd(text.substr(begin, end - begin));
        if (closer == 0) break;
        end -= closer;
    }
    // A stretch of marks alone, such as "...", leaves nothing to classify.
    if (begin >= end) return;
    const std::string_view core = text.substr(begin, end - begin);
    // A hashtag is a word of the message.
    if (core.front() == '#') return;
    if (const std::size_t link = linkStart(core); link != std::string_view::npos) {
        if (link > 0) addCodeStyleWords(text, begin, begin + link, out);
        out.push_back(Span{begin + link, end});
        return;
    }
    if (isEmailAddress(core) || isHandle(core) || isPath(core) || isHostWithPath(core) || isIdentifier(core)) {
        out.push_back(Span{begin, end});
        return;
    }
    addCodeStyleWords(text, begin, end, out);
}

}  // namespace

std::vector<Span> find(std::string_view text) {
    std::vector<Span> spans;
    std::size_t at = 0;
    while (at < text.size()) {
        // White space is skipped by its byte length, so a multi-byte space never starts a stretch.
        const std::size_t space = whitespaceAt(text, at);
        if (space > 0) {
            at += space;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && whitespaceAt(text, end) == 0) ++end;
        // A stretch without the marks of any rule is the common case: skip it cheaply.
        const std::string_view chunk = text.substr(at, end - at);
        // Every rule needs at least one of these: '/' or '\\' for paths and hosts with paths, '@'
        // for addresses and handles, '_' for joined names, ':' or '.' for links, and a capital or
        // a non-ASCII byte for code style.
        const bool marked = chunk.find_first_of("/\\@_:.") != std::string_view::npos ||
                            std::any_of(chunk.begin(), chunk.end(), [](char c) { return isAsciiUpper(c) || isNonAscii(c); });
        if (marked) classify(text, at, end, spans);
        at = end;
    }
    return spans;
}

}  // namespace tarnovel::VerbatimSpans
