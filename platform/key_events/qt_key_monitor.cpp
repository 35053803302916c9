#include "platform/key_events/qt_key_monitor.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace tandro {

QtKeyMonitor::QtKeyMonitor(quint32 fnKeycode, QObject* parent) : QObject(parent), fnKeycode_(fnKeycode) {}

QtKeyMonitor::~QtKeyMonitor() {
    remove();
}

bool QtKeyMonitor::install(FnKeyHandlers handlers) {
    handlers_ = std::move(handlers);
    if (installed_) return true;
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    app->installEventFilter(this);
    installed_ = true;
    return true;
}

bool QtKeyMonitor::isActive() const {
    return installed_;
}

void QtKeyMonitor::remove() {
    if (installed_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
    installed_ = false;
}

bool QtKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        // The same key event may pass the filter more than once on its way
        // (window, then widget, then parents); the monitor ignores a repeated
        // state and cancelling twice is harmless.
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool isFn = fnKeycode_ != 0 ? key->nativeScanCode() == fnKeycode_ : key->key() == Qt::Key_WakeUp;
        if (isFn) {
            if (handlers_.fnChanged && !key->isAutoRepeat()) handlers_.fnChanged(type == QEvent::KeyPress);
        } else if (type == QEvent::KeyPress && !key->isAutoRepeat()) {
            if (handlers_.otherKeyPressed) handlers_.otherKeyPressed();
            if (key->key() == Qt::Key_Escape && handlers_.escapePressed) handlers_.escapePressed();
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tandro
