/*
 * Backs the abstract ticker with a QTimer whose timeout is passed on as ticked.
 */
#include "views/view_ticker.h"

namespace tandro {

ViewTicker::Factory ViewTicker::timerFactory() {
    return [](std::chrono::milliseconds interval, QObject* owner) -> ViewTicker* {
        // Nothing ticks until start() is called on the returned object.
        return new TimerViewTicker(interval, owner);
    };
}

TimerViewTicker::TimerViewTicker(std::chrono::milliseconds interval, QObject* owner) : ViewTicker(interval, owner) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &ViewTicker::ticked);
}

}  // namespace tandro
