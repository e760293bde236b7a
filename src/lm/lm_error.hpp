#pragma once

#include <stdexcept>
#include <string>

namespace tarnovel {

// What went wrong while loading or running a language model.
enum class LmErrorCode {
    fileUnreadable,    // a file of the model folder cannot be opened or mapped
    invalidTensorFile, // the tensor file breaks its format
    invalidConfig,     // config.json is missing, malformed or inconsistent
    invalidWeights,    // a tensor is missing or has the wrong type or shape
    invalidTokenizer,  // tokenizer.json is missing or malformed
    contextOverflow,   // the input does not fit the model's context
    invalidInput,      // a token id outside the vocabulary
    cancelled,         // the caller's stop token was triggered
};

const char* describe(LmErrorCode code);

class LmError final : public std::runtime_error {
public:
    LmError(LmErrorCode code, const std::string& detail);
    LmErrorCode code() const { return code_; }

private:
    LmErrorCode code_;
};

}  // namespace tarnovel
