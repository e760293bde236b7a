#pragma once

#include <cstdint>
#include <string>

namespace tarnovel {

// Why a capture failed. The capture itself only produces `notTrusted` and `noSelection`.
struct TextCaptureError {
    enum class Kind {
        axError,           // an accessibility call failed with `code`
        notTrusted,        // this process may not read other applications
        noFocusedElement,  // no element has keyboard focus
        noSelection,       // nothing could be read
    };

    Kind kind = Kind::noSelection;
    std::int32_t code = 0;  // only for axError

    static TextCaptureError axError(std::int32_t code) { return {Kind::axError, code}; }
    static TextCaptureError notTrusted() { return {Kind::notTrusted, 0}; }
    static TextCaptureError noFocusedElement() { return {Kind::noFocusedElement, 0}; }
    static TextCaptureError noSelection() { return {Kind::noSelection, 0}; }

    friend bool operator==(const TextCaptureError&, const TextCaptureError&) = default;
};

// The error as log lines show it: "noSelection", "axError(-25204)".
std::string describe(const TextCaptureError& error);

}  // namespace tarnovel
