#pragma once

#include <QString>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tandro {

// Why a meeting's transcript could not be saved, in words for the user: the
// file it concerns and the system's reason (what()).
class TranscriptFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    QString reason() const { return QString::fromStdString(what()); }
};

// Replaces "transcript.md" in the meeting folder `folder` with `text`,
// atomically. Whatever stands under that name and cannot be read as text
// (damaged bytes, a folder, a pipe) may hold what the user needs, or is simply
// in the way: it is kept aside first (keepUnreadableFileAside) and the kept
// path is answered. Throws TranscriptFileError when it cannot be kept aside
// (nothing is written then) or the transcript cannot be written.
std::optional<std::filesystem::path> writeTranscriptFile(const std::filesystem::path& folder, const std::string& text);

}  // namespace tandro
