#include "pipeline/recording_error.h"

namespace tandro {

RecordingError::RecordingError(Code code) : std::runtime_error(description(code).toStdString()), code_(code) {}

QString RecordingError::description(Code code) {
    switch (code) {
        case Code::storageCritical:
            return QStringLiteral("Less than 200 MB free. Free up space before recording.");
        case Code::mergeFailure:
            return QStringLiteral("Could not merge audio chunks. Check that the recording folder exists.");
    }
    return {};
}

}  // namespace tandro
