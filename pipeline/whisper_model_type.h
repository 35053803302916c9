#pragma once

#include <QString>

#include <array>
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

// The model whose raw value is exactly `raw` (case-sensitive, no trimming).
std::optional<WhisperModelType> whisperModelTypeFromRawValue(const QString& raw);

}  // namespace tandro
