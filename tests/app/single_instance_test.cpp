#include "app/single_instance.h"

#include "tests/support/qt_test_app.h"

#include <QUuid>

#include <gtest/gtest.h>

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
    EXPECT_TRUE(later.get());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front(), urls);

    // A start without addresses only wakes the running one up.
    auto bare = std::async(std::launch::async, [&] { return SingleInstance(name).forward({}); });
    ASSERT_TRUE(test::processEventsUntil([&] { return received.size() == 2; }));
    EXPECT_TRUE(bare.get());
    EXPECT_TRUE(received.back().isEmpty());
}

TEST(SingleInstanceTest, NoRunningInstanceMeansThisOneRuns) {
    test::qtApp();
    const QString name = uniqueName();
    EXPECT_FALSE(SingleInstance(name).forward({QUrl("tandro://x")}));
    {
        SingleInstance first(name);
        ASSERT_TRUE(first.listen());
        EXPECT_TRUE(first.isListening());
    }
    // The first instance is gone: the next one can listen on the same name.
    SingleInstance second(name);
    EXPECT_TRUE(second.listen());
}

}  // namespace
}  // namespace tandro
