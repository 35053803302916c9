#pragma once

#include "dictation/global_hotkey_monitor.h"
#include "platform/key_events/fn_key_source.h"

#include <memory>
#include <optional>

namespace tandro::test {

// A key source the test drives by hand; it counts installs and can be switched
// off as if its input had gone away.
class FakeFnKeySource : public FnKeySource {
public:
    struct Record {
        int installs = 0;
        int removals = 0;
        bool active = false;
        bool installWorks = true;
        FnKeyHandlers handlers;
        std::optional<TriggerKey> triggerKey;
        // What the source answers when asked for the key's state now (none: it cannot tell).
        std::optional<bool> keyDown;
        int keyStateQueries = 0;
        // Another program holds the trigger key.
        bool taken = false;
    };

    explicit FakeFnKeySource(Record& record) : record_(record) {}

    bool install(FnKeyHandlers handlers) override {
        ++record_.installs;
        record_.handlers = std::move(handlers);
        record_.active = record_.installWorks;
        return record_.active;
    }
    bool isActive() const override { return record_.active; }
    void setTriggerKey(TriggerKey key) override { record_.triggerKey = key; }
    std::optional<bool> triggerKeyDown() override {
        ++record_.keyStateQueries;
        return record_.keyDown;
    }
    bool triggerKeyTaken() const override { return record_.taken; }
    void remove() override {
        ++record_.removals;
        record_.active = false;
    }

private:
    Record& record_;
};

// A hotkey monitor's three sources, each a fake over its own record.
inline GlobalHotkeyMonitor::Sources fakeSources(FakeFnKeySource::Record& tap, FakeFnKeySource::Record& global,
                                                FakeFnKeySource::Record& local) {
    GlobalHotkeyMonitor::Sources sources;
    sources.eventTap = std::make_unique<FakeFnKeySource>(tap);
    sources.globalMonitor = std::make_unique<FakeFnKeySource>(global);
    sources.localMonitor = std::make_unique<FakeFnKeySource>(local);
    return sources;
}

}  // namespace tandro::test
