#include "platform/key_events/qt_key_monitor.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace tandro {

namespace {

// Whether the event is the trigger key's: its keysym (the native virtual key on X11) is one of
// the key's, or, where no keysym is given, Qt's own key for it.
bool isTriggerKey(const QKeyEvent& event, TriggerKey key) {
    const quint32 keysym = event.nativeVirtualKey();
    if (keysym != 0) {
        for (const unsigned long sym : triggerKeyKeysyms(key)) {
            if (keysym == sym) return true;
        }
        return false;
    }
    switch (key) {
    case TriggerKey::fn: return event.key() == Qt::Key_WakeUp;
    case TriggerKey::f12: return event.key() == Qt::Key_F12;
    case TriggerKey::rightControl:
    case TriggerKey::rightAlt: return false;  // left and right are told apart by keysym only
    }
    return false;
}

}  // namespace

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
        const bool isFn = fnKeycode_ != 0 ? key->nativeScanCode() == fnKeycode_ : isTriggerKey(*key, triggerKey_);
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
