// The box that tells at launch that the settings could not be read: it names the
// file the settings will really be kept as, and whatever the damaged file holds,
// it fits on the screen with its button within reach.
#include "app/damaged_settings_message.h"
#include "platform/defaults/user_defaults.h"
#include "platform/files/unreadable_file.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tandro {
namespace {

namespace fs = std::filesystem;

// A settings file cut off inside a megabyte-long string: the reader's refusal
// quotes a short start of it, so the box stays small and on screen.
TEST(DamagedSettingsBoxTest, AMegabyteTokenLeavesTheBoxOnScreenWithItsButtonReachable) {
    test::qtApp();
    test::TempDir temp;
    const fs::path file = temp / "defaults.json";
    test::writeFile(file, R"({"onboardingComplete": true, "apiKey": ")" + std::string(3 << 20, 'k'));
    const UserDefaults defaults(file);
    ASSERT_TRUE(defaults.loadFailure());
    EXPECT_LE(defaults.loadFailure()->size(), 400u);

    QMessageBox* box = damagedSettingsBox(file, *defaults.loadFailure(), defaults.keptAside(), nullptr);
    box->show();
    ASSERT_TRUE(test::processEventsUntil([box] { return box->isVisible(); }));
    const QRect screen = box->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(box->frameGeometry())) << box->frameGeometry().width() << "x"
                                                        << box->frameGeometry().height();
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isVisible());
    const QRect okOnScreen(ok->mapToGlobal(QPoint(0, 0)), ok->size());
    EXPECT_TRUE(screen.contains(okOnScreen));
    EXPECT_LE(box->text().size(), 1000);
    box->close();
}

// The box names the kept copy the next save really makes: the first free name,
// "defaults.json.unreadable-2" when an earlier copy holds the first.
TEST(DamagedSettingsBoxTest, NamesTheKeptCopyTheNextSaveMakes) {
    test::qtApp();
    for (const bool earlierCopy : {false, true}) {
        SCOPED_TRACE(earlierCopy ? "an earlier copy is there" : "no earlier copy");
        test::TempDir temp;
        const fs::path file = temp / "defaults.json";
        if (earlierCopy) test::writeFile(temp / "defaults.json.unreadable", "an earlier damage");
        test::writeFile(file, "{\"onboardingComplete\": tru");
        UserDefaults defaults(file);
        ASSERT_TRUE(defaults.loadFailure());
        const std::string expected = earlierCopy ? "defaults.json.unreadable-2" : "defaults.json.unreadable";
        const QString message = damagedSettingsMessage(file, *defaults.loadFailure());
        EXPECT_TRUE(message.contains(QStringLiteral("kept as %1 beside it").arg(QString::fromStdString(expected))))
            << message.toStdString();

        defaults.setBool("autoSummarize", true);
        EXPECT_EQ(test::readFile(temp / expected), "{\"onboardingComplete\": tru") << "kept where the box said";
        if (earlierCopy) {
            EXPECT_EQ(test::readFile(temp / "defaults.json.unreadable"), "an earlier damage");
        }
        // The launch saves before the box is made: it names the copy that save made, not the
        // name free after it.
        ASSERT_EQ(defaults.keptAside(), temp / expected);
        const QString afterSave = damagedSettingsMessage(file, *defaults.loadFailure(), defaults.keptAside());
        EXPECT_TRUE(afterSave.contains(QStringLiteral("kept as %1 beside it").arg(QString::fromStdString(expected))))
            << afterSave.toStdString();
    }
}

}  // namespace
}  // namespace tandro
