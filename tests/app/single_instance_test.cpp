#include "app/single_instance.h"

#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

namespace tandro {
namespace {

QString uniqueName() { return QStringLiteral("tandro-test-") + QUuid::createUuid().toString(QUuid::Id128); }

TEST(SingleInstanceTest, LaterStartHandsItsAddressesToTheRunningOne) {
    test::qtApp();
    const QString name = uniqueName();
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    std::vector<QList<QUrl>> received;
    QObject::connect(&running, &SingleInstance::urlsReceived, [&](const QList<QUrl>& urls) { received.push_back(urls); });

    const QList<QUrl> urls{QUrl("tandro://auth/callback?session_token=a%26b&user_id=u"), QUrl("tandro://x?utm_source=s")};
    // The later start blocks on its socket, so it runs on a thread of its own.
    auto later = std::async(std::launch::async, [&] { return SingleInstance(name).forward(urls); });
    ASSERT_TRUE(test::processEventsUntil([&] { return !received.empty(); }));
    EXPECT_EQ(later.get(), SingleInstance::Forwarding::delivered);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front(), urls);

    // A start without addresses only wakes the running one up.
    auto bare = std::async(std::launch::async, [&] { return SingleInstance(name).forward({}); });
    ASSERT_TRUE(test::processEventsUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(bare.get(), SingleInstance::Forwarding::delivered);
    EXPECT_TRUE(received.back().isEmpty());
}

// The running instance answers a later start at once even while its main
// thread is busy (loading a large library): here the main thread does nothing
// but wait for the later start to end. The addresses arrive once the main
// thread looks at its events again.
TEST(SingleInstanceTest, ABusyInstanceStillAnswersAtOnce) {
    test::qtApp();
    const QString name = uniqueName();
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    std::vector<QList<QUrl>> received;
    QObject::connect(&running, &SingleInstance::urlsReceived,
                     [&](const QList<QUrl>& urls) { received.push_back(urls); });

    const QList<QUrl> urls{QUrl("tandro://x?utm_source=s")};
    auto later = std::async(std::launch::async, [&] { return SingleInstance(name).forward(urls); });
    EXPECT_EQ(later.get(), SingleInstance::Forwarding::delivered);
    EXPECT_TRUE(received.empty()) << "nothing reaches the main thread while it is busy";
    ASSERT_TRUE(test::processEventsUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received.front(), urls);
}

TEST(SingleInstanceTest, NoRunningInstanceMeansThisOneRuns) {
    test::qtApp();
    const QString name = uniqueName();
    EXPECT_EQ(SingleInstance(name).forward({QUrl("tandro://x")}), SingleInstance::Forwarding::noInstance);
    {
        SingleInstance first(name);
        ASSERT_TRUE(first.listen());
        EXPECT_TRUE(first.isListening());
    }
    // The first instance is gone: the next one can listen on the same name.
    SingleInstance second(name);
    EXPECT_TRUE(second.listen());
}

// An instance that hangs still has its socket, and the system takes the
// connection and the addresses on its behalf; only the instance itself would
// close the connection. A later start must not take that for a delivery and
// end silently.
TEST(SingleInstanceTest, AHungInstanceIsToldApartFromOneThatTookTheAddresses) {
    test::qtApp();
    test::TempDir dir;
    const std::string path = (dir / "tandro.socket").string();
    const int hung = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(hung, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(hung, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(hung, 4), 0);  // listens, never accepts

    SingleInstance later(QString::fromStdString(path));
    EXPECT_EQ(later.forward({QUrl("tandro://x")}, std::chrono::seconds(2), std::chrono::milliseconds(100)),
              SingleInstance::Forwarding::unresponsive);
    EXPECT_EQ(later.peerProcessId(), ::getpid()) << "the message can name the hung process";
    const QString message = SingleInstance::unresponsiveMessage(later.peerProcessId());
    EXPECT_TRUE(message.contains(QStringLiteral("kill %1").arg(::getpid()))) << message.toStdString();
    ::close(hung);
}

}  // namespace
}  // namespace tandro
