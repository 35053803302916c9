#pragma once

#include <QString>
#include <QStringList>

#include <system_error>

namespace tandro {

// What of a meeting's files Tandro could not read, in words for the user: the
// texts that make up `Meeting::fileProblem`, shown in the meeting's notice.
namespace meeting_file_problem {

// The meeting folder itself cannot be opened (`error` says why).
QString folderUnopened(const std::error_code& error);
// "metadata.json" is there but could not be read or is damaged.
QString metadataDamaged();
// "metadata.json" holds the values of `keys` in a form that cannot be read;
// the meeting shows the rest of its details.
QString metadataPartlyDamaged(const QStringList& keys);
// The transcript is there but could not be read; it is left as it is.
QString transcriptUnreadable();
// The transcript file at `path` cannot be read and could not be moved out of
// the way (`why`), so the new transcript was not saved.
QString transcriptNotKeptAside(const QString& path, const QString& why);
// The transcript could not be written to `path` (`why`).
QString transcriptNotSaved(const QString& path, const QString& why);
// The transcript could not be written to `path` because of `diskProblem`, what
// happened to the disk or the meeting's folder ("The disk is full").
QString transcriptNotSavedBecause(const QString& diskProblem, const QString& path);
// A file of the meeting that could not be read was kept beside it as `keptName`
// before anything replaced it; `what` names the file's content ("transcript").
QString keptAside(const QString& what, const QString& keptName);

// A chunk of the recording whose audio is missing from "audio.m4a" for
// `reason` ("chunk_1.m4a could not be read (...)") is kept as `keptName`.
QString recordingChunkKeptAside(const QString& reason, const QString& keptName);

// `problems` with `problem` added after a blank, unless it says so already.
QString added(const QString& problems, const QString& problem);

}  // namespace meeting_file_problem
}  // namespace tandro
