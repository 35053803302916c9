/*
 * Turns a model variant into a ready tokenizer. resolveTokenizer derives the hub repository from
 * the variant, asks findLocalTokenizer for the first folder with a tokenizer.json, and builds the
 * tokenizer from there when a configuration can be read too. A local failure is logged and control
 * moves on to the hub, where the files are listed, checked for size and then fetched. No state is
 * kept between calls, so each call searches the disk again.
 */
#include "engine/models/tokenizer_loading.h"

#include <iterator>

#include <nlohmann/json.hpp>

#include "engine/support/logging.h"
#include "engine/whisper_error.h"
#include "platform/files/bounded_json.h"
#include "platform/model_hub/hub_api.h"
#include "platform/tokenizer/bpe_tokenizer.h"

namespace murmelo {

namespace fs = std::filesystem;

namespace {

// The tokenizer's files came from the network: read no further than the tokenizer's cap and
// parsed within the JSON depth limit.
nlohmann::json readJsonFile(const fs::path& file) {
    return tandro::readBoundedJsonFile(file, tandro::BpeTokenizer::kMaxFileBytes);
}

// The names asked of the hub. They must cover tokenizer.json, which the download path insists on.
constexpr const char* kTokenizerFiles[] = {"tokenizer.json", "tokenizer_config.json", "config.json"};

// The tokenizer configuration of a local folder: nothing when the folder has none; throws when
// one exists but cannot be read.
std::optional<nlohmann::json> readTokenizerConfiguration(const fs::path& folder) {
    // The first name that exists decides: a broken tokenizer_config.json throws and config.json is
    // not tried in its place.
    for (const char* name : {"tokenizer_config.json", "config.json"}) {
        if (fs::exists(folder / name)) return readJsonFile(folder / name);
    }
    return std::nullopt;
}

std::string fileUrl(const fs::path& folder) { return "file://" + fs::absolute(folder).lexically_normal().string(); }

}  // namespace

std::string tokenizerRepository(ModelVariant variant) { return "openai/whisper-" + toString(variant); }

bool hasTokenizerFile(const fs::path& folder) {
    const fs::path file = folder / "tokenizer.json";
    std::error_code error;
    // The error_code overload does not throw, so a folder that cannot be examined counts as having
    // no tokenizer and the search goes on to the next candidate.
    const bool exists = fs::exists(file, error);
    Logging::debug("Checking for local tokenizer at " + file.string() + " - " + (exists ? "found" : "not found"));
    return exists;
}

std::optional<fs::path> findLocalTokenizer(const fs::path& repositoryFolder, const std::optional<fs::path>& tokenizerFolder,
                                           const std::vector<fs::path>& additionalSearchPaths) {
    std::vector<fs::path> candidates{repositoryFolder};
    if (tokenizerFolder) candidates.push_back(*tokenizerFolder);
    candidates.insert(candidates.end(), additionalSearchPaths.begin(), additionalSearchPaths.end());
    for (const auto& candidate : candidates) {
        if (hasTokenizerFile(candidate)) {
            Logging::debug("Found local tokenizer at " + candidate.string());
            return candidate;
        }
    }
    Logging::debug("No tokenizer found in any local search paths");
    return std::nullopt;
}

std::shared_ptr<WhisperTokenizerWrapper> resolveTokenizer(ModelVariant variant, const std::optional<fs::path>& tokenizerFolder,
                                                          const std::vector<fs::path>& additionalSearchPaths,
                                                          const TokenizerSource& source) {
    const std::string repository = tokenizerRepository(variant);
    const tandro::HubApi hub(tokenizerFolder, std::nullopt,
                             source.endpoint.empty() ? std::nullopt : std::optional<std::string>(source.endpoint),
                             source.useBackgroundSession);
    const fs::path repositoryFolder = hub.localRepoLocation(repository);

    if (const auto found = findLocalTokenizer(repositoryFolder, tokenizerFolder, additionalSearchPaths)) {
        // Whatever goes wrong with the local copy ends in the log, and the code below then
        // downloads or reports the tokenizer as unavailable.
        try {
            // The parsed configuration is not kept. The call only proves that one exists and can
            // be parsed before tokenizer.json is loaded.
            if (!readTokenizerConfiguration(*found)) {
                Logging::debug("Tokenizer configuration not found in local config");
            } else {
                auto tokenizer = tandro::BpeTokenizer::fromFile(*found / "tokenizer.json");
                Logging::debug("Loading tokenizer from " + found->string());
                return std::make_shared<WhisperTokenizerWrapper>(std::move(tokenizer), *found);
            }
        } catch (const std::exception& e) {
            Logging::debug(std::string("Error loading local tokenizer: ") + e.what());
        }
    }

    // Reached when no folder matched, when the match had no configuration, or when loading it
    // threw.
    if (!source.allowDownload) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    Logging::debug("Downloading tokenizer from Hub at " + fileUrl(repositoryFolder));
    const auto listed = hub.listFiles(repository, "main", {std::begin(kTokenizerFiles), std::end(kTokenizerFiles)});
    // A file listed past the cap would be refused once here: it is not fetched at all.
    for (const auto& file : listed) {
        tandro::HubApi::requireListedSizeWithin(file, tandro::BpeTokenizer::kMaxFileBytes, repository);
    }
    const fs::path folder = hub.fetchListedFiles(repository, "main", listed);
    // The listing may lack tokenizer.json while a configuration file was fetched without error, so
    // a finished fetch alone does not prove that there is a tokenizer.
    if (!fs::exists(folder / "tokenizer.json")) {
        throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    }
    return std::make_shared<WhisperTokenizerWrapper>(tandro::BpeTokenizer::fromFile(folder / "tokenizer.json"), folder);
}

}  // namespace murmelo
