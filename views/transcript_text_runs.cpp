/*
 * Turns display rows into one flat list of styled runs and joins such a list back into a plain
 * string.
 */
#include "views/transcript_text_runs.h"

namespace tandro {

QList<TranscriptTextRun> transcriptTextRuns(const QList<TranscriptDisplayRow>& rows) {
    using Style = TranscriptTextRun::Style;
    QList<TranscriptTextRun> runs;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const TranscriptDisplayRow& row = rows.at(index);
        const bool note = row.entry.isNote();
        if (row.label) runs.append({note ? Style::noteLabel : Style::speechLabel, *row.label + QStringLiteral("  ")});
        if (note) {
            runs.append({Style::noteText, QStringLiteral("[Note]  ") + row.entry.text});
        } else {
            runs.append({Style::speechText, row.entry.text});
        }
        // A separator stands only between rows: three rows get two, none follows the last, and an
        // empty list of rows gives no runs.
        if (index + 1 < rows.size()) runs.append({Style::separator, QStringLiteral("\n\n")});
    }
    return runs;
}

QString plainText(const QList<TranscriptTextRun>& runs) {
    QString text;
    for (const TranscriptTextRun& run : runs) text += run.text;
    return text;
}

}  // namespace tandro
