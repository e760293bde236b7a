/*
 * Implements the engine's Unicode helpers on ICU, with a pure-ASCII fast path in most functions
 * that skips ICU entirely. Grapheme clusters come from a per-thread ICU character break iterator,
 * NFC from ICU's shared normalizer, and case mapping from ICU's root-locale CaseMap. When ICU
 * fails, nfc and the case mappings return the input unchanged, and characters falls back to one
 * code point per character. The case-class tests build on these mappings and compare through
 * canonicallyEqual.
 */
#include "engine/unicode_text.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace tarnovel::UnicodeText {
namespace {

bool isAscii(std::string_view text) {
    // True for the empty text, so empty input always takes the ASCII paths: characterCount("") is
    // 0 and nfc("") is "".
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Decodes the code points of a short text; ill-formed bytes become U+FFFD.
std::vector<UChar32> scalars(std::string_view text) {
    std::vector<UChar32> result;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // Advances i past one well-formed sequence, or past the ill-formed bytes, in which case c
        // is U+FFFD.
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        result.push_back(c);
    }
    return result;
}

UChar32 firstScalar(std::string_view text) {
    // Callers test for U_SENTINEL, which stands for an empty text.
    if (text.empty()) return U_SENTINEL;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, static_cast<int32_t>(text.size()), c);
    return c;
}

icu::BreakIterator* characterBreaker() {
    // Creating a break iterator is costly; each thread keeps its own.
    thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) created.reset();
        return created;
    }();
    return breaker.get();
}

const icu::Normalizer2* nfcNormalizer() {
    // Initialized once, thread-safely; the instance belongs to ICU and is never deleted here.
    static const icu::Normalizer2* normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? instance : nullptr;
    }();
    return normalizer;
}

}  // namespace

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> result;
    if (text.empty()) return result;
    if (isAscii(text)) {
        // Every ASCII character is a cluster of its own except CR LF.
        result.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            // CR LF forms one cluster: "a\r\nb" gives "a", "\r\n", "b".
            const std::size_t length = (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            result.push_back(text.substr(i, length));
            // Together with the loop's ++i, this skips the LF of a CR LF pair.
            i += length - 1;
        }
        return result;
    }
    icu::BreakIterator* breaker = characterBreaker();
    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    // The UText reads the caller's bytes in place, so the break offsets below are byte offsets
    // into text.
    utext_openUTF8(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
    // setText is called only when wrapping succeeded; a failure from either step leaves status set
    // for the check below.
    if (breaker != nullptr && U_SUCCESS(status)) breaker->setText(&utext, status);
    if (breaker == nullptr || U_FAILURE(status)) {
        utext_close(&utext);
        // Without ICU's break data, fall back to one character per code point.
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        int32_t i = 0;
        const int32_t length = static_cast<int32_t>(text.size());
        while (i < length) {
            const int32_t start = i;
            UChar32 c;
            U8_NEXT_OR_FFFD(bytes, i, length, c);
            result.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
        return result;
    }
    // first() is 0, and each next() gives the byte offset of the following boundary until DONE.
    int32_t start = breaker->first();
    for (int32_t end = breaker->next(); end != icu::BreakIterator::DONE; end = breaker->next()) {
        result.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        start = end;
    }
    // Point the iterator at an empty text so that it keeps no reference to the caller's.
    UErrorCode ignored = U_ZERO_ERROR;
    UText empty = UTEXT_INITIALIZER;
    utext_openUTF8(&empty, "", 0, &ignored);
    breaker->setText(&empty, ignored);
    utext_close(&empty);
    utext_close(&utext);
    return result;
}

std::size_t characterCount(std::string_view text) {
    if (isAscii(text)) {
        std::size_t count = text.size();
        // Each CR LF pair counts once: "a\r\nb" has four bytes and three characters.
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '\r' && text[i + 1] == '\n') --count;
        }
        return count;
    }
    return characters(text).size();
}

std::string nfc(std::string_view text) {
    if (isAscii(text)) return std::string(text);
    const icu::Normalizer2* normalizer = nfcNormalizer();
    if (normalizer == nullptr) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    // An input that is already in NFC is returned without running the normalizer.
    if (normalizer->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
    std::string result;
    result.reserve(text.size());
    icu::StringByteSink<std::string> sink(&result);
    status = U_ZERO_ERROR;
    normalizer->normalizeUTF8(0, piece, sink, nullptr, status);
    // On failure the input is returned unchanged, so a partial result is never returned.
    if (U_FAILURE(status)) return std::string(text);
    return result;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // ASCII text is always in NFC, so two different ASCII strings can never be canonically equal.
    if (isAscii(a) && isAscii(b)) return false;
    return nfc(a) == nfc(b);
}

std::string lowercased(std::string_view text) {
    if (isAscii(text)) {
        std::string result(text);
        for (char& c : result) {
            // Only A to Z change, which matches the root-locale mapping for ASCII.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return result;
    }
    std::string result;
    result.reserve(text.size());
    icu::StringByteSink<std::string> sink(&result);
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale is the root locale: no language-specific mappings.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    // A failed mapping returns the input unchanged.
    if (U_FAILURE(status)) return std::string(text);
    return result;
}

std::string uppercased(std::string_view text) {
    if (isAscii(text)) {
        std::string result(text);
        for (char& c : result) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return result;
    }
    std::string result;
    result.reserve(text.size());
    icu::StringByteSink<std::string> sink(&result);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return result;
}

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT gives a negative c for ill-formed bytes; an empty text counts as valid.
        if (c < 0) return false;
    }
    return true;
}

namespace {

enum class CaseTest { cased, lower, upper };

// The case classes of one character. A single code point is settled by its properties and
// simple mappings where they decide; the full mappings are asked only otherwise.
bool caseClass(std::string_view character, CaseTest test) {
    if (character.empty()) return false;
    // One-byte characters are cased only as ASCII letters; a lone byte of 0x80 or above is none of
    // the three classes.
    if (character.size() == 1) {
        const char c = character[0];
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        switch (test) {
            case CaseTest::cased: return lower || upper;
            case CaseTest::lower: return lower;
            case CaseTest::upper: return upper;
        }
    }
    const std::vector<UChar32> points = scalars(character);
    const bool single = points.size() == 1;
    // Only a single code point can be settled by UCHAR_CASED; a cluster of several code points
    // starts as uncased and is judged by its mappings.
    bool cased = single && u_hasBinaryProperty(points[0], UCHAR_CASED);
    if (test == CaseTest::lower && single && u_hasBinaryProperty(points[0], UCHAR_LOWERCASE)) return true;
    if (test == CaseTest::upper && single && u_hasBinaryProperty(points[0], UCHAR_UPPERCASE)) return true;
    // A simple mapping that changes the code point also changes it under the full mapping.
    if (test == CaseTest::lower && single && u_tolower(points[0]) != points[0]) return false;
    if (test == CaseTest::upper && single && u_toupper(points[0]) != points[0]) return false;
    if (!cased) {
        // A cluster counts as cased when either full mapping changes it: "e" followed by a
        // combining acute upper-cases to "E" with the acute, so it is cased.
        cased = !canonicallyEqual(uppercased(character), character) ||
                !canonicallyEqual(lowercased(character), character);
    }
    if (!cased) return false;
    switch (test) {
        case CaseTest::cased: return true;
        // Lowercase means lower-casing leaves the character canonically unchanged; for "e" with a
        // combining acute it does, so the answer is true.
        case CaseTest::lower: return canonicallyEqual(lowercased(character), character);
        case CaseTest::upper: return canonicallyEqual(uppercased(character), character);
    }
    return false;
}

}  // namespace

bool isCased(std::string_view character) { return caseClass(character, CaseTest::cased); }

bool isLowercase(std::string_view character) { return caseClass(character, CaseTest::lower); }

bool isUppercase(std::string_view character) { return caseClass(character, CaseTest::upper); }

bool isAlphabetic(std::string_view character) {
    if (character.size() == 1) {
        const char c = character[0];
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    // Only the first code point is tested, so a letter followed by combining marks counts as
    // alphabetic.
    const UChar32 c = firstScalar(character);
    return c != U_SENTINEL && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool isWhitespace(std::string_view character) {
    if (character.size() == 1) {
        const char c = character[0];
        // The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage
        // return.
        return c == ' ' || (c >= '\t' && c <= '\r');
    }
    const UChar32 c = firstScalar(character);
    return c != U_SENTINEL && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace tarnovel::UnicodeText
