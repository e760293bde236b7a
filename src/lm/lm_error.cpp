/*
 * Gives each error code a short phrase and builds every LmError message as that phrase, a colon
 * and the caller's detail, e.g. "cancelled: loading stopped".
 */
#include "lm/lm_error.hpp"

namespace tarnovel {

const char* describe(LmErrorCode code)
{
    switch (code) {
    case LmErrorCode::fileUnreadable: return "file unreadable";
    case LmErrorCode::invalidTensorFile: return "invalid tensor file";
    case LmErrorCode::invalidConfig: return "invalid model configuration";
    case LmErrorCode::invalidWeights: return "invalid model weights";
    case LmErrorCode::invalidTokenizer: return "invalid tokenizer";
    case LmErrorCode::contextOverflow: return "context overflow";
    case LmErrorCode::invalidInput: return "invalid input";
    case LmErrorCode::cancelled: return "cancelled";
    }
    // Reached only for a value outside the enumerators.
    return "unknown error";
}

LmError::LmError(LmErrorCode code, const std::string& detail)
    : std::runtime_error(std::string(describe(code)) + ": " + detail), code_(code)
{
}

}  // namespace tarnovel
