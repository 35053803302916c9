// A downloaded "tokenizer.json": refused with the tokenizer's own error (past the size cap or
// the nesting limit, not JSON, not a BPE model) or loaded, and then able to encode and decode.
#include "platform/tokenizer/bpe_tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto tokenizer = tandro::BpeTokenizer::fromText(std::string_view(reinterpret_cast<const char*>(data), size));
        tokenizer->decode(tokenizer->encode("Hello world, it's <|endoftext|> 12 \xc3\xa9t\xc3\xa9"));
    } catch (const tandro::TokenizerError&) {
    }
    return 0;
}
