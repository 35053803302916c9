#pragma once

#include "views/transcript_entry.h"

#include <QList>
#include <QString>

namespace tandro {

// One run of the transcript's styled text. The style names the font and the
// colour the tab draws it with.
struct TranscriptTextRun {
    enum class Style {
        speechLabel,  // monospaced 11, accent
        noteLabel,    // monospaced 11, amber
        noteText,     // 12.5 medium, amber: "[Note]  " and the note
        speechText,   // 13, the text view's own colour
        separator,    // the blank line between rows, no attributes
    };

    Style style;
    QString text;

    friend bool operator==(const TranscriptTextRun&, const TranscriptTextRun&) = default;
};

// The runs of the transcript text for `rows`: per row its label (when shown)
// followed by two spaces, then the text ("[Note]  " before a note), and a
// blank line between rows.
QList<TranscriptTextRun> transcriptTextRuns(const QList<TranscriptDisplayRow>& rows);

// The runs' texts joined: what the user sees and selects.
QString plainText(const QList<TranscriptTextRun>& runs);

}  // namespace tandro
