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

QString transcriptUnreadable() {
    return QStringLiteral("The transcript (transcript.md) could not be read; it is left as it is.");
}

QString keptAside(const QString& what, const QString& keptName) {
    return QStringLiteral("The earlier %1 could not be read; it is kept as %2.").arg(what, keptName);
}

QString added(const QString& problems, const QString& problem) {
    if (problem.isEmpty() || problems.contains(problem)) return problems;
    return problems.isEmpty() ? problem : problems + u' ' + problem;
}

}  // namespace tandro::meeting_file_problem
