#pragma once

#include "core/design/rounded_panel.h"
#include "core/quick_note.h"

#include <QList>

namespace tandro {

// The box of a meeting's quick notes above its notes sections: a "QUICK NOTES"
// header, then one row per note of its time (minutes and seconds, in amber) and
// its text, on a faint amber rounded box.
class QuickNotesSummarySection : public RoundedPanel {
    Q_OBJECT

public:
    explicit QuickNotesSummarySection(QList<QuickNote> notes, QWidget* parent = nullptr);

    const QList<QuickNote>& notes() const { return notes_; }

private:
    QList<QuickNote> notes_;
};

}  // namespace tandro
