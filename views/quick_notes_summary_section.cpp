/*
 * Builds the whole box once, in the constructor, from the notes it is given; the notes are kept
 * unchanged for the accessor. A list without notes still gives the header.
 */
#include "views/quick_notes_summary_section.h"

#include "core/design/design_fonts.h"
#include "core/design/design_text.h"
#include "core/design/palette.h"
#include "views/transcript_reader.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tandro {

QuickNotesSummarySection::QuickNotesSummarySection(QList<QuickNote> notes, QWidget* parent)
    : RoundedPanel(Palette::amber().withOpacity(0.06), 8, parent), notes_(std::move(notes)) {
    setBorder(Palette::amber().withOpacity(0.2), 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    QFont headerFont = DesignFonts::system(10.5, QFont::Bold);
    auto* header = new DesignText(QStringLiteral("Quick Notes").toUpper(), headerFont, Palette::textSecondary(), this);
    header->setTracking(0.4);
    column->addWidget(header);

    // A layout of its own lets the notes stand 6 points apart while the header keeps the column's
    // 10 points.
    auto* rows = new QVBoxLayout();
    rows->setSpacing(6);
    rows->setContentsMargins(0, 0, 0, 0);
    for (const QuickNote& note : notes_) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        row->setContentsMargins(0, 0, 0, 0);
        // The time sits at the trailing edge of a 38-point frame, 1 point below the row's top.
        auto* timeFrame = new QWidget(this);
        // The fixed width lines up the note texts whatever the length of the time: each starts 14
        // + 38 + 10 = 62 points from the box's left edge.
        timeFrame->setFixedWidth(38);
        auto* timeLayout = new QHBoxLayout(timeFrame);
        timeLayout->setContentsMargins(0, 1, 0, 0);
        timeLayout->setSpacing(0);
        // The stretch takes the free width on the left and so pushes the time to the right.
        timeLayout->addStretch();
        auto* time = new DesignText(transcript::formatMinutesSeconds(note.timestampSeconds),
                                    DesignFonts::monospaced(11), Palette::amber(), timeFrame);
        time->setObjectName(QStringLiteral("quickNoteTime"));
        time->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        timeLayout->addWidget(time, 0, Qt::AlignTop);
        row->addWidget(timeFrame, 0, Qt::AlignTop);
        auto* text = new DesignText(note.text, DesignFonts::system(13), Palette::textPrimary(), this);
        text->setObjectName(QStringLiteral("quickNoteText"));
        // A long note wraps and makes its row taller; the stretch factor of 1 below gives the text
        // all the width the time frame leaves.
        text->setWordWrap(true);
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        row->addWidget(text, 1, Qt::AlignTop);
        rows->addLayout(row);
    }
    column->addLayout(rows);
}

}  // namespace tandro
