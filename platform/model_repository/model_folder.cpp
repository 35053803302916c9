#include "platform/model_repository/model_folder.h"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/files/bounded_json.h"
#include "platform/model_repository/whisper_checkpoint_config.h"
#include "platform/tokenizer/bpe_tokenizer.h"

namespace tandro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTokenizerFile = "tokenizer.json";
// <|0.00|> to <|30.00|> in steps of 0.02 s.
constexpr std::size_t kWhisperTimestampTokens = 1501;
// A marker is a few dozen bytes; anything much larger is not one.
constexpr std::uintmax_t kMaxMarkerBytes = 4096;

// The marker's contents; a discarded value when it cannot be read, is longer than a marker or
// is not JSON within the nesting limit.
std::optional<nlohmann::json> readMarker(const fs::path& folder) {
    std::error_code error;
    const fs::path marker = folder / kModelFolderCompleteMarker;
    if (!fs::is_regular_file(marker, error)) return std::nullopt;
    try {
        return parseBoundedJsonOrDiscarded(readFileUpTo(marker, kMaxMarkerBytes), kMaxMarkerBytes);
    } catch (const std::system_error&) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

}  // namespace

bool hasModelFolderMarker(const fs::path& folder) {
    std::error_code error;
    return fs::is_regular_file(folder / kModelFolderCompleteMarker, error);
}

bool isCompleteModelFolder(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return false;
    if (const auto marker = readMarker(folder)) {
        if (!marker->is_object() || marker->value("verified", false) != true) return false;
        const auto recorded = marker->find("tokenizerBytes");
        if (recorded == marker->end() || !recorded->is_number_unsigned()) return false;
        const auto size = fs::file_size(folder / kTokenizerFile, error);
        return !error && size == recorded->get<std::uintmax_t>();
    }
    for (const char* model : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        if (!fs::is_regular_file(folder / (std::string(model) + ".mlmodelc") / "model.json", error)) return false;
    }
    return true;
}

std::optional<std::uintmax_t> verifyModelFolderTokenizer(const fs::path& folder) {
    const fs::path file = folder / kTokenizerFile;
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) return std::nullopt;
    try {
        const auto tokenizer = BpeTokenizer::fromFile(file);
        if (!tokenizer) return std::nullopt;
        // The tokenizer must name the model's tokens: no more than the model has, and no fewer
        // than its text tokens (older tokenizer files leave the timestamp tokens out). Every
        // installed folder keeps the checkpoint's config.json, which states the model's.
        if (fs::exists(folder / "config.json", error)) {
            const int vocabulary = WhisperCheckpointConfig::read(folder).dimensions.vocabulary;
            const std::size_t tokens = tokenizer->vocabularySize();
            if (tokens > static_cast<std::size_t>(vocabulary) ||
                tokens + kWhisperTimestampTokens < static_cast<std::size_t>(vocabulary)) {
                return std::nullopt;
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return size;
}

bool writeModelFolderMarker(const fs::path& folder, const std::string& checkpoint, const std::string& revision,
                            std::uintmax_t tokenizerBytes) {
    std::ofstream marker(folder / kModelFolderCompleteMarker, std::ios::trunc);
    marker << nlohmann::json{{"checkpoint", checkpoint},
                             {"revision", revision},
                             {"verified", true},
                             {"tokenizerBytes", tokenizerBytes}}
                  .dump()
           << "\n";
    marker.close();
    return static_cast<bool>(marker);
}

}  // namespace tandro
