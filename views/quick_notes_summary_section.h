#pragma once

#include "core/quick_note.h"
#include "views/design_box.h"

#include <QList>

namespace tandro {

// The box of a meeting's quick notes above its notes sections: a "QUICK NOTES"
// header, then one row per note of its time (minutes and seconds, in amber) and
// its text, on a faint amber rounded box.
class QuickNotesSummarySection : public DesignBox {
    Q_OBJECT

public:
    explicit QuickNotesSummarySection(QList<QuickNote> notes, QWidget* parent = nullptr);

    const QList<QuickNote>& notes() const { return notes_; }

private:
    QList<QuickNote> notes_;
};

}  // namespace tandro
