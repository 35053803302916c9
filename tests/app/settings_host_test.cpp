#include "app/settings_host.h"

#include "app/main_window.h"
#include "settings/settings_view.h"
#include "settings/voice_profile_store.h"
#include "tests/app/app_test_support.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace tandro {
namespace {

class SettingsHostTest : public ::testing::Test {
protected:
    test::ShellFixture world;
    VoiceProfileStore profiles{world.temp / "profiles"};

    SettingsEnvironment settingsEnvironment() {
        SettingsEnvironment env;
        env.defaults = &world.defaults;
        env.storage = &world.storage;
        env.library = &world.library;
        env.profiles = &profiles;
        return env;
    }

    // Runs `act` inside the main loop and answers whether the loop ended
    // through a quit (the guard only keeps a broken quit from hanging the test).
    static bool quitsInsideTheLoop(const std::function<void()>& act) {
        bool guarded = false;
        QTimer::singleShot(0, act);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            guarded = true;
            QCoreApplication::exit(1);
        });
        guard.start(3'000);
        const int code = QCoreApplication::exec();
        return code == 0 && !guarded;
    }
};

// The sheet from the gear is window-modal: the main window's Ctrl+Q no longer
// reaches it, so the sheet carries the main window's actions itself.
TEST_F(SettingsHostTest, CtrlQQuitsWhileTheSettingsSheetIsOpen) {
    world.defaults.setBool(MainWindow::kOnboardingKey, true);
    const struct {
        const char* name;
        bool carriesActions;
        bool quits;
    } cases[] = {{"sheet with the window's actions", true, true}, {"bare sheet", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppEnvironment env = world.environment();
        int quits = 0;
        env.quit = [&] {
            ++quits;
            QCoreApplication::quit();
        };
        QPointer<MainWindow> window = new MainWindow(env);
        window->show();
        QPointer<QDialog> sheet = SettingsHost::openSheet(
            window, settingsEnvironment(), c.carriesActions ? window->sharedActions() : QList<QAction*>{});
        QApplication::setActiveWindow(sheet);
        ASSERT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->size(), SettingsView::kSize);
        const bool ended = quitsInsideTheLoop([&] { QTest::keyClick(sheet, Qt::Key_Q, Qt::ControlModifier); });
        EXPECT_EQ(ended, c.quits);
        EXPECT_EQ(quits, c.quits ? 1 : 0);
        delete sheet;
        delete window;
    }
}

// The settings window of the application menu quits with Ctrl+Q too.
TEST_F(SettingsHostTest, CtrlQQuitsFromTheSettingsWindow) {
    int quits = 0;
    QPointer<QWidget> window = SettingsHost::makeWindow(settingsEnvironment(), [&] {
        ++quits;
        QCoreApplication::quit();
    });
    window->show();
    QApplication::setActiveWindow(window);
    EXPECT_TRUE(quitsInsideTheLoop([&] { QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier); }));
    EXPECT_EQ(quits, 1);
    delete window;
}

// A settings window opens inside the screen's free area, its title bar
// included: centred over the main window where that fits, moved in where not.
TEST_F(SettingsHostTest, SettingsOpenWithinTheScreen) {
    const QSize size = SettingsView::kSize;
    const QRect screen(0, 0, 1440, 900);
    const QRect withPanel(0, 27, 1024, 573);
    const struct {
        const char* name;
        std::optional<QRect> over;
        QRect available;
        std::optional<QRect> expected;
    } cases[] = {
        {"alone, centred", std::nullopt, screen, QRect(360, 190, 720, 520)},
        {"over the centred main window", QRect(170, 100, 1100, 700), screen, QRect(360, 190, 720, 520)},
        {"over a main window low on the screen", QRect(600, 600, 800, 600), screen, QRect(640, 380, 720, 520)},
        {"over a main window high on the screen", QRect(0, 0, 800, 300), screen, std::nullopt},
        {"small screen under a panel", std::nullopt, withPanel, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect frame = SettingsHost::placedFrame(size, c.over, c.available);
        EXPECT_EQ(frame.size(), size);
        EXPECT_TRUE(c.available.adjusted(0, SettingsHost::kTitleBarAllowance, 0, 0).contains(frame)) << c.name;
        if (c.expected) {
            EXPECT_EQ(frame, *c.expected);
        }
    }

    // On the test screen, whatever its size, the window's content starts inside it.
    QPointer<QWidget> window = SettingsHost::makeWindow(settingsEnvironment(), {});
    const QRect available = window->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(window->geometry().topLeft())) << window->geometry().x() << ","
                                                                     << window->geometry().y();
    delete window;
}

}  // namespace
}  // namespace tandro
