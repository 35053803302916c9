/*
 * Gives each failure code its fixed text, which the constructor also stores as what().
 */
#include "pipeline/transcription_error.h"

namespace tandro {

TranscriptionError::TranscriptionError(Code code) : std::runtime_error(description(code).toStdString()), code_(code) {}

QString TranscriptionError::description(Code code) {
    switch (code) {
        case Code::unavailable: return QStringLiteral("Speech recognizer is not available on this device.");
        case Code::modelMissing: return QStringLiteral("No speech model is on this computer yet.");
        case Code::modelDownloading: return QStringLiteral("The speech model is downloading.");
    }
    // Reached only by a value outside the enumerators; what() is then empty.
    return {};
}

}  // namespace tandro
