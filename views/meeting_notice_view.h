#pragma once

#include "views/meeting_notice.h"

#include <QWidget>

namespace tandro {

class DesignText;
class SymbolView;

// A meeting notice as a card under the detail header: a symbol, the title in
// semibold, the detail below it and, while the meeting waits for a download, a
// thin bar filled to the download's progress. Red for a failure, the accent
// colour while waiting.
class MeetingNoticeView : public QWidget {
    Q_OBJECT

public:
    explicit MeetingNoticeView(QWidget* parent = nullptr);

    void setNotice(const MeetingNotice& notice);
    const MeetingNotice& notice() const { return notice_; }

    DesignText* titleText() const { return title_; }
    DesignText* detailText() const { return detail_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The detail asks for the height of its lines wrapped at the width it got:
    // the layouts above do not pass its height-for-width on, and would give it
    // one line and cut the rest off.
    void fitDetailHeight();

    MeetingNotice notice_;
    SymbolView* symbol_ = nullptr;
    DesignText* title_;
    DesignText* detail_;
    QWidget* bar_;
};

}  // namespace tandro
