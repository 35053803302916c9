/*
 * Defers a start callback to the event loop and turns whatever it throws into a message, so no
 * exception from it reaches Qt's event handling.
 */
#include "app/start_action.h"

#include <QTimer>

#include <exception>

namespace tandro {

StartAction::StartAction(std::function<void()> start, std::function<void(const QString&)> showError,
                         QObject* parent)
    : QObject(parent), start_(std::move(start)), showError_(std::move(showError)) {}

void StartAction::trigger() {
    // With `this` as context, a start still pending when the object is destroyed is dropped.
    QTimer::singleShot(0, this, [this] { runNow(); });
}

void StartAction::runNow() {
    if (!start_) return;
    try {
        start_();
    } catch (const std::exception& error) {
        if (showError_) showError_(QString::fromUtf8(error.what()));
    } catch (...) {
        if (showError_) showError_(QStringLiteral("The recording could not be started."));
    }
}

}  // namespace tandro
