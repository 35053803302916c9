#pragma once

#include "platform/key_events/fn_key_source.h"

#include <QObject>

namespace tandro {

// The application's own key events: a filter on the application object that
// sees every key press and release addressed to this application's windows and
// passes each one on unchanged.
class QtKeyMonitor : public QObject, public FnKeySource {
    Q_OBJECT

public:
    // `fnKeycode` is the native scan code taken as the trigger key (on X11 the X keycode);
    // 0 recognises the trigger key by its keysym (for fn: the key Qt reports as WakeUp, which
    // many laptops send for fn).
    explicit QtKeyMonitor(quint32 fnKeycode = 0, QObject* parent = nullptr);
    ~QtKeyMonitor() override;

    bool install(FnKeyHandlers handlers) override;
    bool isActive() const override;
    void remove() override;

    void setFnKeycode(quint32 keycode) { fnKeycode_ = keycode; }
    void setTriggerKey(TriggerKey key) override { triggerKey_ = key; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    quint32 fnKeycode_;
    TriggerKey triggerKey_ = TriggerKey::fn;
    FnKeyHandlers handlers_;
    bool installed_ = false;
};

}  // namespace tandro
