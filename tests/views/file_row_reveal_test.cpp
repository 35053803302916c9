/*
 * Checks how FileRow::revealInFileManager shows a file, using a dbus-daemon started just for the
 * test. A fake file manager first owns the well-known bus name and must receive the file's URI;
 * then the name is released and the same call must open the containing folder through
 * QDesktopServices. The order matters, because the second half relies on the first having left the
 * bus without the fake.
 */
#include "views/file_row.h"

#include "tests/views/fake_file_manager.h"

#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

namespace tandro {
namespace {

TEST(FileRowRevealTest, AsksTheFileManagerOverTheSessionBusElseOpensTheFolder) {
    test::qtApp();
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "no dbus-daemon";
    test::TempDir temp;
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(daemon.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());
    // Qt connects the shared session bus on first use and keeps that connection, so the address
    // must be in the environment before sessionBus() is called.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());

    const std::filesystem::path file = temp / "meeting" / "audio.m4a";
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(file.string())).toString();
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, "file-manager");
        test::FakeFileManager manager;
        ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
        FileRow::revealInFileManager(file);
        ASSERT_TRUE(test::processEventsUntil([&] { return !manager.shown.isEmpty(); }));
        EXPECT_EQ(manager.shown, (QList<QStringList>{{uri}}));
        bus.unregisterService("org.freedesktop.FileManager1");
        QDBusConnection::disconnectFromBus("file-manager");
    }

    // No file manager answers: the folder is opened instead.
    test::OpenedUrls urls;
    // The handler is keyed by scheme and does not own urls, so it is unset again before urls goes
    // away.
    QDesktopServices::setUrlHandler("file", &urls, "open");
    FileRow::revealInFileManager(file);
    EXPECT_TRUE(test::processEventsUntil([&] { return !urls.opened.isEmpty(); }));
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(urls.opened, (QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString((temp / "meeting").string()))}));

    daemon.kill();
    daemon.waitForFinished();
}

}  // namespace
}  // namespace tandro
