#pragma once

#include "views/view_ticker.h"

#include <QPointer>
#include <QString>
#include <QWidget>

namespace tandro {

class ActivityIndicator;
class DesignText;

// The progress placeholder of the notes and transcript tabs: a spinning
// indicator above the message, whose trailing dots count up to three and
// start over, one step every 0.6 s while the view is on screen.
class ProcessingView : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDotInterval{600};

    explicit ProcessingView(QString message, ViewTicker::Factory tickers = ViewTicker::timerFactory(),
                            QWidget* parent = nullptr);

    const QString& message() const { return message_; }
    const QString& dots() const { return dots_; }
    // What the label shows: the message followed by the dots.
    QString displayText() const { return message_ + dots_; }

    // One more "." up to three, then none again.
    void advanceDots();

    // The running dot ticker; null while the view is off screen.
    ViewTicker* timer() const { return timer_; }
    ActivityIndicator* indicator() const { return indicator_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startTimer();
    void stopTimer();

    QString message_;
    QString dots_;
    ViewTicker::Factory tickers_;
    QPointer<ViewTicker> timer_;
    ActivityIndicator* indicator_;
    DesignText* label_;
};

}  // namespace tandro
