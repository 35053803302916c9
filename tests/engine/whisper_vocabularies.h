#pragma once

#include <memory>

#include "platform/tokenizer/bpe_tokenizer.h"
#include "tests/support/temp_dir.h"
#include "tools/whisper_vocabulary.h"

namespace murmelo::test {

// A small tokenizer whose special tokens sit where the published Whisper vocabulary of `size`
// tokens has them (51864 English-only, 51865, 51866).
inline std::shared_ptr<const tandro::BpeTokenizer> whisperTokenizer(int size) {
    tandro::test::TempDir dir;
    const auto file = dir / "tokenizer.json";
    tools::writeTokenizerJson(file, tools::WhisperVocabulary::forSize(size));
    return tandro::BpeTokenizer::fromFile(file);
}

}  // namespace murmelo::test
