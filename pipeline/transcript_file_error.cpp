#include "pipeline/transcript_file_error.h"

#include "core/meeting_file_problem.h"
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
        throw TranscriptFileError(meeting_file_problem::transcriptNotSaved(pathText(file), whyOf(error)).toStdString());
    }
    return kept;
}

}  // namespace tandro
