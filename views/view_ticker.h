#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tandro {

// A repeating tick on the main thread: the clock of the views' reload loops and
// small animations. A view creates its tickers as its own children, so a tick
// can never reach a view that is gone. Tests hand the views a factory of
// tickers they fire by hand.
class ViewTicker : public QObject {
    Q_OBJECT

public:
    // Makes a stopped ticker with `interval`, owned by `owner`.
    using Factory = std::function<ViewTicker*(std::chrono::milliseconds interval, QObject* owner)>;

    // Tickers on precise Qt timers.
    static Factory timerFactory();

    std::chrono::milliseconds interval() const { return interval_; }

    // Ticks every interval from now on (restarting the wait when running).
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

signals:
    void ticked();

protected:
    ViewTicker(std::chrono::milliseconds interval, QObject* owner) : QObject(owner), interval_(interval) {}

private:
    std::chrono::milliseconds interval_;
};

// The ticker of the running application: a precise QTimer.
class TimerViewTicker : public ViewTicker {
    Q_OBJECT

public:
    TimerViewTicker(std::chrono::milliseconds interval, QObject* owner);

    void start() override { timer_.start(); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

}  // namespace tandro
