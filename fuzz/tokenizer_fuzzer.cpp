// tokenizer.json, then a short text through the tokenizer it describes and back.
#include "lm/bpe_tokenizer.hpp"
#include "lm/lm_error.hpp"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto tokenizer =
            tarnovel::BpeTokenizer::fromJson(std::string_view(reinterpret_cast<const char*>(data), size));
        const auto ids = tokenizer.encode("Zasto je zena otisla u skolu? <|im_end|> 12 ćao!", false);
        (void)tokenizer.decode(ids);
        (void)tokenizer.encode("<|im_start|>user\nDjuro<|im_end|>", true);
    } catch (const tarnovel::LmError&) {
    }
    return 0;
}
