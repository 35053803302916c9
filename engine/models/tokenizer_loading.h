#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/models/model_variant.h"
#include "engine/models/whisper_tokenizer_wrapper.h"

namespace murmelo {

// The model-hub repository holding a variant's tokenizer: "openai/whisper-" + the variant's text.
std::string tokenizerRepository(ModelVariant variant);

// Whether <folder>/tokenizer.json exists (one debug line either way).
bool hasTokenizerFile(const std::filesystem::path& folder);

// The first folder holding a tokenizer among the repository folder, the tokenizer folder and the
// additional folders, in that order.
std::optional<std::filesystem::path> findLocalTokenizer(const std::filesystem::path& repositoryFolder,
                                                        const std::optional<std::filesystem::path>& tokenizerFolder,
                                                        const std::vector<std::filesystem::path>& additionalSearchPaths);

// Where a tokenizer that is not on disk may come from.
struct TokenizerSource {
    // The model hub's endpoint; empty: the hub's default (TANDRO_HUB_ENDPOINT, else the public hub).
    std::string endpoint;
    bool useBackgroundSession = false;
    // False: only local folders are searched (a verified model folder brings its tokenizer).
    bool allowDownload = true;
};

// The variant's tokenizer: from the first local folder that holds "tokenizer.json" and a
// configuration ("tokenizer_config.json" or "config.json"), else, when the source allows it,
// downloaded from the source's hub into <tokenizer folder or the hub's default base>/models/
// <repository>. Local problems fall through to the download; download failures are thrown
// unchanged; without a download allowed they fail with tokenizerUnavailable.
std::shared_ptr<WhisperTokenizerWrapper> resolveTokenizer(ModelVariant variant,
                                                          const std::optional<std::filesystem::path>& tokenizerFolder,
                                                          const std::vector<std::filesystem::path>& additionalSearchPaths = {},
                                                          const TokenizerSource& source = {});

}  // namespace murmelo
