// The trigger key through the desktop's GlobalShortcuts portal, against a stand-in portal on the
// test's private session bus: the session is created and the shortcut bound through request
// objects, and the portal's Activated and Deactivated signals give the hold and the double tap.
#include "dictation/global_hotkey_monitor.h"
#include "platform/key_events/portal_global_shortcut_source.h"
#include "tests/dictation/manual_main_scheduler.h"
#include "tests/dictation/stand_in_portal.h"
#include "tests/support/qt_test_app.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using test::StandInPortal;
using test::kPortalPath;

TEST(PortalShortcutTest, PressAndReleaseThroughThePortalGiveHoldAndDoubleTap) {
    test::qtApp();
    registerPortalShortcutTypes();
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stand-in-portal"));
    if (!bus.isConnected()) GTEST_SKIP() << "no session bus";
    StandInPortal portal(bus);
    ASSERT_TRUE(bus.registerObject(kPortalPath, &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));

    test::ManualMainScheduler scheduler;
    GlobalHotkeyMonitor::Sources sources;
    auto owned = std::make_unique<PortalGlobalShortcutSource>();
    PortalGlobalShortcutSource* source = owned.get();
    sources.globalMonitor = std::move(owned);
    GlobalHotkeyMonitor monitor(std::move(sources), scheduler);
    std::vector<std::string> gestures;
    monitor.onDoubleTap = [&] { gestures.push_back("double tap"); };
    monitor.onHoldStart = [&] { gestures.push_back("hold start"); };
    monitor.onHoldEnd = [&] { gestures.push_back("hold end"); };
    monitor.installGlobalMonitor();
    EXPECT_TRUE(monitor.nsGlobalActive());
    ASSERT_TRUE(test::processEventsUntil([&] { return source->isActive(); }));
    EXPECT_EQ(portal.boundIds, QStringList{QStringLiteral("dictation-trigger")});
    EXPECT_EQ(source->sessionHandle(), portal.session);

    auto press = [&](bool down) {
        portal.press(down);
        ASSERT_TRUE(test::processEventsUntil([&] { return monitor.fnIsDown() == down; }));
    };
    // A press of another session's shortcut is not this one's.
    portal.press(true, kPortalPath + QStringLiteral("/session/other/x"));
    press(true);  // also flushes the other session's signal, delivered first
    scheduler.advance(500ms);
    press(false);
    scheduler.advance(1s);
    press(true);
    scheduler.advance(100ms);
    press(false);
    scheduler.advance(100ms);
    portal.press(true);
    ASSERT_TRUE(test::processEventsUntil([&] { return gestures.size() == 3; }));
    press(false);
    EXPECT_EQ(gestures, (std::vector<std::string>{"hold start", "hold end", "double tap"}));

    // Without the portal on the bus the source does not install.
    monitor.removeEventTap();
    bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    PortalGlobalShortcutSource absent;
    EXPECT_FALSE(absent.install({}));
}

}  // namespace
}  // namespace tandro

