/*
 * Builds the sentences that tell the user which of a meeting's files could not be read, saved or
 * merged. Each builder returns one finished text and keeps no state; `added` strings such texts
 * together into a single notice, which a caller grows by passing the previous result back in.
 */
#include "core/meeting_file_problem.h"

namespace tandro::meeting_file_problem {

QString folderUnopened(const std::error_code& error) {
    return QStringLiteral("Tandro cannot open this meeting's folder (%1), so none of its files can be shown; "
                          "it is listed under the folder's name.")
        .arg(QString::fromStdString(error.message()));
}

QString metadataDamaged() {
    return QStringLiteral("The meeting's details (metadata.json) could not be read, so it is listed under its "
                          "folder's name.");
}

QString metadataPartlyDamaged(const QStringList& keys) {
    return QStringLiteral("Some of the meeting's details in metadata.json could not be read (%1); the rest is "
                          "shown.")
        .arg(keys.join(QStringLiteral(", ")));
}

QString transcriptUnreadable() {
    return QStringLiteral("The transcript (transcript.md) could not be read; it is left as it is.");
}

// Both values go into one `arg` call, which fills the places in a single pass: a "%2" inside the
// path stays as it is.
QString transcriptNotKeptAside(const QString& path, const QString& why) {
    return QStringLiteral("The transcript file %1 cannot be read and could not be moved aside (%2), so the new "
                          "transcript was not saved.")
        .arg(path, why);
}

QString transcriptNotSaved(const QString& path, const QString& why) {
    return QStringLiteral("The transcript could not be saved as %1 (%2).").arg(path, why);
}

QString transcriptNotSavedBecause(const QString& diskProblem, const QString& path) {
    return QStringLiteral("%1, so the transcript could not be saved as %2.").arg(diskProblem, path);
}

QString keptAside(const QString& what, const QString& keptName) {
    return QStringLiteral("The earlier %1 could not be read; it is kept as %2.").arg(what, keptName);
}

// `reason` stands before a full stop, so it is passed without one.
QString recordingChunkKeptAside(const QString& reason, const QString& keptName) {
    return QStringLiteral("Part of the recording is missing from audio.m4a: %1. The file is kept as %2.")
        .arg(reason, keptName);
}

QString added(const QString& problems, const QString& problem) {
    // This is a substring test: adding the same sentence twice leaves one, and a text contained in
    // a longer one is dropped too.
    if (problem.isEmpty() || problems.contains(problem)) return problems;
    return problems.isEmpty() ? problem : problems + u' ' + problem;
}

}  // namespace tandro::meeting_file_problem
