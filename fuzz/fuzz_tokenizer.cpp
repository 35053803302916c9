// A downloaded "tokenizer.json": refused with the tokenizer's own error or
// loaded, and then able to encode and decode.
#include "platform/tokenizer/bpe_tokenizer.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return 0;
    try {
        const auto tokenizer = tandro::BpeTokenizer::fromJson(json);
        tokenizer->decode(tokenizer->encode("Hello world, it's <|endoftext|> 12 \xc3\xa9t\xc3\xa9"));
    } catch (const tandro::TokenizerError&) {
    }
    return 0;
}
