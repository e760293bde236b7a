#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "engine/correction_result.hpp"

namespace tarnovel {

// Corrects a text of any size read from a stream, a piece of whole lines at a time, with
// memory that does not grow with the text. Each piece is corrected together with enough
// lines before and after it to hold the neighbours the layers look at (the context model's
// five words on either side), and only the piece's own decisions are handed on, so the
// decisions are those of the whole text corrected at once. A non-word run that two pieces
// share comes out as one decision.
class StreamCorrector final {
public:
    using Correct = std::function<CorrectionResult(std::string_view)>;
    using Emit = std::function<void(const TokenDecision&)>;

    struct Limits {
        std::size_t pieceBytes = 64 * 1024;  // lines are gathered until a piece holds this much
        std::size_t longLineBytes = 1024 * 1024;  // a longer line is cut at a space
        std::size_t contextWords = 6;  // words kept on either side of a piece
    };

    enum class Error { invalidUtf8 };
    struct Failure {
        Error error;
        std::size_t line;  // 1-based number of the line that holds the fault
    };

    StreamCorrector(Correct correct, Emit emit, Limits limits);
    StreamCorrector(Correct correct, Emit emit) : StreamCorrector(std::move(correct), std::move(emit), Limits{}) {}

    // Reads `in` to its end. Ill-formed UTF-8 ends the run as soon as it is read: nothing
    // from its piece on is handed on (for a text of one piece, nothing at all).
    std::optional<Failure> run(std::istream& in);

private:
    struct Line {
        std::string text;
        std::size_t words;  // word tokens in the line, at most as many as there are
    };

    bool readSegment(std::istream& in, std::string& segment);
    void emitWindow(std::size_t leftBegin, std::size_t pieceEnd, std::size_t rightEnd);
    void emit(const TokenDecision& decision);
    void flushNonWord();

    Correct correct_;
    Emit emit_;
    Limits limits_;
    std::deque<Line> lines_;   // the lines kept as left context, then those not yet corrected
    std::size_t emitted_ = 0;  // how many lines at the front have been handed on
    std::string buffer_;       // bytes read but not yet cut into lines, from bufferStart_
    std::size_t bufferStart_ = 0;
    std::size_t scanned_ = 0;  // bytes of the buffer already searched for a line break
    std::size_t cutSearched_ = 0;  // and for a place to cut an overlong line
    bool endOfInput_ = false;
    std::string pendingNonWord_;
};

}  // namespace tarnovel
