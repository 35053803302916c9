/*
 * Checks the tray menu and the wrapper that runs a recording start on behalf of a control. The
 * menu test reads the entries by position, triggers them and compares the log their callbacks
 * write. The start test triggers the wrapper, lets the event loop run the start, and compares the
 * messages that reach the second callback with those expected for a start that succeeds or throws.
 */
#include "app/status_item.h"
#include "app/start_action.h"

#include "pipeline/recording_error.h"
#include "tests/app/app_test_support.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tandro {
namespace {

TEST(StatusItemTest, MenuEntriesInOrder) {
    test::qtApp();
    std::vector<std::string> log;
    StatusItem item(StatusItem::Actions{
        .openMainWindow = [&] { log.emplace_back("open"); },
        .shareTandro = [&] { log.emplace_back("share"); },
        .quit = [&] { log.emplace_back("quit"); },
    });
    const QList<QAction*> actions = item.menu()->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Open Tandro"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Share Tandro\u2026"));
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_TRUE(actions[0]->shortcut().isEmpty());
    EXPECT_TRUE(actions[2]->shortcut().isEmpty());
    // Indices 1 and 3 are separators. The log's order shows that each entry calls its own
    // callback.
    for (int i : {0, 2, 4}) actions[i]->trigger();
    EXPECT_EQ(log, (std::vector<std::string>{"open", "share", "quit"}));
    EXPECT_EQ(item.trayIcon()->contextMenu(), item.menu());

    item.menu()->popup(QPoint(0, 0));
    test::settle();
    test::saveRender(item.menu()->grab().toImage(), QStringLiteral("tray-menu"));
    item.menu()->hide();
}

TEST(StartActionTest, ARefusedStartIsShownNotDropped) {
    test::qtApp();
    const struct {
        const char* name;
        std::function<void()> start;
        std::vector<QString> shown;
    } cases[] = {
        {"started", [] {}, {}},
        {"too little space", [] { throw RecordingError(RecordingError::Code::storageCritical); },
         {RecordingError::description(RecordingError::Code::storageCritical)}},
        {"no microphone", [] { throw std::runtime_error("No input device"); }, {QStringLiteral("No input device")}},
    };
    for (const auto& c : cases) {
        std::vector<QString> shown;
        int runs = 0;
        // The count goes up before the start is called, so a start that throws still counts as a
        // run and the wait below can end.
        StartAction action([&] {
            ++runs;
            c.start();
        }, [&](const QString& message) { shown.push_back(message); });
        action.trigger();
        // The start has to come from the event loop: if trigger() called it directly, runs would
        // already be 1 here.
        EXPECT_EQ(runs, 0) << "the control's action returns before the start";
        ASSERT_TRUE(test::processEventsUntil([&] { return runs == 1; })) << c.name;
        EXPECT_EQ(shown, c.shown) << c.name;
    }
}

}  // namespace
}  // namespace tandro
