/*
 * Holds the fixed facts about each speech model as switches (stored name, engine folder, sizes)
 * and finds a model back from its stored name by trying the models in turn.
 */
#include "pipeline/whisper_model_type.h"

namespace tandro {

QString rawValue(WhisperModelType model) {
    switch (model) {
        case WhisperModelType::tiny: return QStringLiteral("whisper-tiny");
        case WhisperModelType::small: return QStringLiteral("whisper-small");
        case WhisperModelType::medium: return QStringLiteral("whisper-medium");
        case WhisperModelType::distilLarge: return QStringLiteral("distil-whisper-large-v3");
    }
    // Reached only by a value cast from outside the enumerators; the answer is then a null string.
    return {};
}

QString engineFolderName(WhisperModelType model) {
    switch (model) {
        case WhisperModelType::tiny: return QStringLiteral("openai_whisper-tiny");
        case WhisperModelType::small: return QStringLiteral("openai_whisper-small.en");
        case WhisperModelType::medium: return QStringLiteral("openai_whisper-medium.en");
        case WhisperModelType::distilLarge: return QStringLiteral("distil-whisper_distil-large-v3");
    }
    return {};
}

WhisperModelBytes modelBytes(WhisperModelType model) {
    // 64-bit, since 3060 * MB is 3,060,000,000, more than a signed 32-bit int holds.
    constexpr std::uint64_t MB = 1'000'000;
    switch (model) {
        case WhisperModelType::tiny: return {151 * MB, 75 * MB};
        case WhisperModelType::small: return {967 * MB, 484 * MB};
        case WhisperModelType::medium: return {3060 * MB, 1530 * MB};
        case WhisperModelType::distilLarge: return {1510 * MB, 1510 * MB};
    }
    return {};
}

// Compares with what rawValue answers, so the two directions cannot drift apart; an unknown string
// gives nullopt.
std::optional<WhisperModelType> whisperModelTypeFromRawValue(const QString& raw) {
    for (WhisperModelType model : kAllWhisperModelTypes) {
        if (rawValue(model) == raw) return model;
    }
    return std::nullopt;
}

}  // namespace tandro
