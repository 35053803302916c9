#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace tandro {

// The four speech models the on-device engine can run. The raw value is what
// "whisperModel" stores and what a meeting records as its transcription model;
// the engine folder name is the model's folder in the engine's model repository.
enum class WhisperModelType { tiny, small, medium, distilLarge };

inline constexpr std::array<WhisperModelType, 4> kAllWhisperModelTypes = {
    WhisperModelType::tiny, WhisperModelType::small, WhisperModelType::medium, WhisperModelType::distilLarge};

// "whisper-tiny", "whisper-small", "whisper-medium", "distil-whisper-large-v3".
QString rawValue(WhisperModelType model);

// "openai_whisper-tiny", "openai_whisper-small.en", "openai_whisper-medium.en",
// "distil-whisper_distil-large-v3".
QString engineFolderName(WhisperModelType model);

// What a model costs in bytes: the public checkpoint fetched from the hub, and
// the converted model folder kept on this computer (half-precision weights,
// about half the checkpoint; distil-large-v3's checkpoint is half precision
// already). One table, the figures the hub reports for each checkpoint.
struct WhisperModelBytes {
    std::uint64_t download;
    std::uint64_t onDisk;
};
WhisperModelBytes modelBytes(WhisperModelType model);

// The model whose raw value is exactly `raw` (case-sensitive, no trimming).
std::optional<WhisperModelType> whisperModelTypeFromRawValue(const QString& raw);

}  // namespace tandro
