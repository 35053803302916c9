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

// The variant's tokenizer: from the first local folder that holds "tokenizer.json" and a
// configuration ("tokenizer_config.json" or "config.json"), else downloaded from the model hub
// into <tokenizer folder or the hub's default base>/models/<repository>. Local problems fall
// through to the download; download failures are thrown unchanged.
std::shared_ptr<WhisperTokenizerWrapper> resolveTokenizer(ModelVariant variant,
                                                          const std::optional<std::filesystem::path>& tokenizerFolder,
                                                          const std::vector<std::filesystem::path>& additionalSearchPaths = {},
                                                          bool useBackgroundSession = false);

}  // namespace murmelo
