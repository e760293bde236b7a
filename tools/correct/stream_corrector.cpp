/*
 * Splits a byte stream into lines, or into cuts of overlong lines, and corrects them a piece at a
 * time through correct_, handing only each piece's own decisions to emit_. readSegment keeps a
 * read buffer and returns one segment per call; run's pull checks the segment as UTF-8, counts its
 * words and appends it to lines_. run gathers a piece of about pieceBytes and adds lines on either
 * side until each side holds contextWords words. emitWindow then corrects the joined text and
 * keeps the decisions that fall in the piece. Non-word text waits in pendingNonWord_ until the
 * next word decision or the end, so a run split across pieces comes out whole.
 */
#include "stream_corrector.hpp"

#include <algorithm>

#include "engine/bcs_tokenizer.hpp"
#include "engine/unicode_text.hpp"

namespace tarnovel {
namespace {

// Bytes asked of the stream per read; the buffer grows by this much, then shrinks to what gcount
// reports.
constexpr std::size_t kReadBlock = 64 * 1024;

bool isAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The word tokens of a line (a line break always ends a character, so a line's words are
// the text's words).
std::size_t countWords(std::string_view line) {
    // Pure-ASCII lines count maximal runs of ASCII letters, so "a1b c" gives 3; any other byte
    // sends the line to the tokenizer, whose word tokens are counted instead.
    if (std::all_of(line.begin(), line.end(), isAscii)) {
        std::size_t words = 0;
        bool inWord = false;
        for (char c : line) {
            const bool letter = isAsciiLetter(c);
            if (letter && !inWord) ++words;
            inWord = letter;
        }
        return words;
    }
    std::size_t words = 0;
    for (const std::string& token : BCSTokenizer::tokenize(line)) words += BCSTokenizer::isWord(token) ? 1 : 0;
    return words;
}

// Where a line without a break may be cut, after `at`: the byte there is an ASCII space (or,
// failing that, another ASCII character that is no letter) and the next byte is ASCII, so
// that no character, word or stretch between spaces is split. npos when there is none.
std::size_t cutPoint(std::string_view text, std::size_t from) {
    // The first pass accepts only spaces; the second, run only when no space fits, accepts any
    // ASCII non-letter such as a digit or comma. Both scan backwards, so the cut nearest the end
    // wins.
    for (const bool spaceOnly : {true, false}) {
        // Tests i from size-2 down to from, since the byte after each candidate must be seen; the
        // caller keeps text non-empty. Example: "ab c" with from 0 stops at i=2 and returns 3,
        // giving the segment "ab ".
        for (std::size_t i = text.size() - 1; i-- > from;) {
            const char c = text[i];
            const bool fits = spaceOnly ? isAsciiSpace(c) : (isAscii(c) && !isAsciiLetter(c));
            if (fits && isAscii(text[i + 1])) return i + 1;
        }
    }
    return std::string_view::npos;
}

}  // namespace

StreamCorrector::StreamCorrector(Correct correct, Emit emit, Limits limits)
    : correct_(std::move(correct)), emit_(std::move(emit)), limits_(limits) {}

bool StreamCorrector::readSegment(std::istream& in, std::string& segment) {
    while (true) {
        // pending is the unconsumed part of buffer_; scanned_ lets the newline search skip bytes
        // already searched in earlier turns of this loop.
        const std::string_view pending = std::string_view(buffer_).substr(bufferStart_);
        if (const std::size_t lineEnd = pending.find('\n', scanned_); lineEnd != std::string_view::npos) {
            segment.assign(pending.substr(0, lineEnd + 1));
            bufferStart_ += lineEnd + 1;
            scanned_ = 0;
            cutSearched_ = 0;
            return true;
        }
        if (pending.size() >= limits_.longLineBytes && !pending.empty()) {
            // Only the bytes read since the last attempt can hold a new cut point.
            const std::size_t from = cutSearched_ > 0 ? cutSearched_ - 1 : 0;
            if (const std::size_t cut = cutPoint(pending, from); cut != std::string_view::npos) {
                segment.assign(pending.substr(0, cut));
                bufferStart_ += cut;
                scanned_ = 0;
                cutSearched_ = 0;
                return true;
            }
            cutSearched_ = pending.size();
        }
        scanned_ = pending.size();
        // At end of input the rest becomes the last segment even without a break; false once
        // nothing is left.
        if (endOfInput_) {
            if (pending.empty()) return false;
            segment.assign(pending);
            bufferStart_ = buffer_.size();
            scanned_ = 0;
            return true;
        }
        buffer_.erase(0, bufferStart_);
        bufferStart_ = 0;
        const std::size_t kept = buffer_.size();
        buffer_.resize(kept + kReadBlock);
        in.read(buffer_.data() + kept, static_cast<std::streamsize>(kReadBlock));
        buffer_.resize(kept + static_cast<std::size_t>(in.gcount()));
        if (!in) endOfInput_ = true;
    }
}

std::optional<StreamCorrector::Failure> StreamCorrector::run(std::istream& in) {
    std::size_t lineNumber = 0;  // of the last line read
    std::optional<Failure> failure;
    // Returns false at end of input or on ill-formed UTF-8; once failure is set, every later call
    // returns false at once.
    const auto pull = [&]() {
        if (failure) return false;
        std::string text;
        if (!readSegment(in, text)) return false;
        if (!UnicodeText::isValidUtf8(text)) {
            // lineNumber counts finished lines, so the faulty segment lies on the next one; a cut
            // of a long line does not advance it.
            failure = Failure{Error::invalidUtf8, lineNumber + 1};
            return false;
        }
        if (text.ends_with('\n')) ++lineNumber;
        const std::size_t words = countWords(text);
        lines_.push_back(Line{std::move(text), words});
        return true;
    };

    while (true) {
        std::size_t pieceEnd = emitted_;
        std::size_t bytes = 0;
        // Whole segments are added until the piece reaches pieceBytes, so it can overshoot by one
        // segment.
        while (bytes < limits_.pieceBytes) {
            if (pieceEnd == lines_.size() && !pull()) break;
            bytes += lines_[pieceEnd].text.size();
            ++pieceEnd;
        }
        std::size_t rightEnd = pieceEnd;
        // Lines pulled as right context stay in lines_ and begin the next piece.
        for (std::size_t words = 0; words < limits_.contextWords; ++rightEnd) {
            if (rightEnd == lines_.size() && !pull()) break;
            words += lines_[rightEnd].words;
        }
        // A failure in either loop drops this piece unemitted; pieceEnd == emitted_ means no lines
        // were left.
        if (failure || pieceEnd == emitted_) break;

        std::size_t leftBegin = emitted_;
        for (std::size_t words = 0; leftBegin > 0 && words < limits_.contextWords;) words += lines_[--leftBegin].words;
        emitWindow(leftBegin, pieceEnd, rightEnd);
        emitted_ = pieceEnd;

        // Keep only the lines the next piece needs before it.
        std::size_t keepFrom = emitted_;
        // This walk matches the next piece's leftBegin, so everything before it can go and indices
        // shift by keepFrom.
        for (std::size_t words = 0; keepFrom > 0 && words < limits_.contextWords;) words += lines_[--keepFrom].words;
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(keepFrom));
        emitted_ -= keepFrom;
    }
    // On failure the held non-word text is not handed on either.
    if (!failure) flushNonWord();
    return failure;
}

void StreamCorrector::emitWindow(std::size_t leftBegin, std::size_t pieceEnd, std::size_t rightEnd) {
    std::string window;
    std::size_t pieceBegin = 0;
    std::size_t pieceStop = 0;
    for (std::size_t i = leftBegin; i < rightEnd; ++i) {
        if (i == emitted_) pieceBegin = window.size();
        window += lines_[i].text;
        if (i + 1 == pieceEnd) pieceStop = window.size();
    }
    const CorrectionResult result = correct_(window);
    // Offsets come from summing the lengths of the originals, so they are right only if the
    // originals, in order, spell out the window.
    std::size_t offset = 0;
    for (const TokenDecision& decision : result.decisions) {
        const std::size_t begin = offset;
        const std::size_t end = offset + decision.original.size();
        offset = end;
        if (end <= pieceBegin || begin >= pieceStop) continue;
        if (decision.kind == TokenDecision::Kind::nonWord) {
            // Non-word runs may reach into the context; only the piece's part is its own.
            const std::size_t from = std::max(begin, pieceBegin);
            const std::size_t to = std::min(end, pieceStop);
            pendingNonWord_.append(decision.original, from - begin, to - from);
        } else {
            emit(decision);
        }
    }
}

void StreamCorrector::emit(const TokenDecision& decision) {
    // Held non-word text comes before this decision, so it goes out first as one decision, joining
    // parts gathered from several pieces.
    flushNonWord();
    emit_(decision);
}

void StreamCorrector::flushNonWord() {
    if (pendingNonWord_.empty()) return;
    emit_(TokenDecision{pendingNonWord_, pendingNonWord_, TokenDecision::Kind::nonWord});
    pendingNonWord_.clear();
}

}  // namespace tarnovel
