/*
 * Runs a MainWindowHost through open, close and share, with callbacks that count windows and
 * shares and a scheduler that only stores its tasks, so the test decides when delayed work
 * happens.
 */
#include "app/main_window_host.h"

#include "app/main_window.h"
#include "tests/app/app_test_support.h"

namespace tandro {
namespace {

TEST(MainWindowHostTest, OpenAndShareBringBackAClosedWindow) {
    test::ShellFixture world;
    world.defaults.setBool(MainWindow::kOnboardingKey, true);
    int made = 0;
    int shares = 0;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> deferred;
    MainWindowHost host([&] { ++made; return new MainWindow(world.environment()); }, [&] { ++shares; },
                        [&](std::chrono::milliseconds delay, std::function<void()> task) {
                            // Nothing runs here; the task is kept so the state before the delay
                            // ends can be checked.
                            deferred.emplace_back(delay, std::move(task));
                        });

    host.open();
    ASSERT_NE(host.window(), nullptr);
    EXPECT_TRUE(host.window()->isVisible());
    EXPECT_EQ(host.window()->size(), QSize(1100, 700));
    host.open();
    EXPECT_EQ(made, 1) << "an open window is reused";

    // Closing the window deletes it; "Open Tandro" makes a new one.
    host.window()->close();
    test::settle();
    EXPECT_EQ(host.window(), nullptr);
    host.open();
    EXPECT_EQ(made, 2);
    ASSERT_NE(host.window(), nullptr);
    EXPECT_TRUE(host.window()->isVisible());

    // "Share Tandro…" with the window closed: a window again, then the popover.
    host.window()->close();
    test::settle();
    host.share();
    // Share went through the same factory as open: two windows from the opens, the third from
    // here.
    EXPECT_EQ(made, 3);
    ASSERT_NE(host.window(), nullptr);
    EXPECT_TRUE(host.window()->isVisible());
    EXPECT_EQ(shares, 0);
    // A size of one also shows that none of the earlier opens scheduled anything.
    ASSERT_EQ(deferred.size(), 1u);
    EXPECT_EQ(deferred.front().first, std::chrono::milliseconds(100));
    deferred.front().second();
    EXPECT_EQ(shares, 1);
}

}  // namespace
}  // namespace tandro
