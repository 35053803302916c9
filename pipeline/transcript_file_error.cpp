#include "pipeline/transcript_file_error.h"

#include "core/meeting_file_problem.h"
#include "core/recording_stop_reason.h"
#include "core/utf8_text.h"
#include "platform/files/atomic_file.h"
#include "platform/files/unreadable_file.h"

#include <system_error>

namespace tandro {

namespace fs = std::filesystem;

namespace {

// The system's reason without the path the error's text repeats.
QString whyOf(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        return QString::fromStdString(system->code().message());
    }
    return QString::fromStdString(error.what());
}

QString pathText(const fs::path& path) { return QString::fromStdString(path.string()); }

// Why the transcript could not be written to `file`: what happened to the disk or the
// meeting's folder when the system's error tells that, else the system's reason.
QString notSaved(const fs::path& file, const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        if (const QString problem = diskProblem(system->code()); !problem.isEmpty()) {
            return meeting_file_problem::transcriptNotSavedBecause(problem, pathText(file));
        }
    }
    return meeting_file_problem::transcriptNotSaved(pathText(file), whyOf(error));
}

}  // namespace

std::optional<fs::path> writeTranscriptFile(const fs::path& folder, const std::string& text) {
    const fs::path file = folder / "transcript.md";
    std::optional<fs::path> kept;
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(file, ignored)) && !readUtf8TextFile(file)) {
        try {
            kept = keepUnreadableFileAside(file);
        } catch (const std::exception& error) {
            throw TranscriptFileError(
                meeting_file_problem::transcriptNotKeptAside(pathText(file), whyOf(error)).toStdString());
        }
    }
    try {
        writeFileAtomically(file, text);
    } catch (const std::exception& error) {
        throw TranscriptFileError(notSaved(file, error).toStdString());
    }
    return kept;
}

}  // namespace tandro
