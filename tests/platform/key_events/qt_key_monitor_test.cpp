/*
 * Sends key events to a shown text field and checks that an installed QtKeyMonitor reports them
 * yet lets them through, and that it reports nothing after remove.
 */
#include "platform/key_events/qt_key_monitor.h"

#include "tests/support/qt_test_app.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace tandro {
namespace {

TEST(QtKeyMonitorTest, ReportsFnAndOtherKeysAndPassesEveryKeyOn) {
    test::qtApp();
    QtKeyMonitor monitor;
    std::vector<std::string> reports;
    ASSERT_TRUE(monitor.install({[&](bool down) { reports.push_back(down ? "fn down" : "fn up"); },
                                 [&] { reports.push_back("other"); }, {}}));
    QLineEdit field;
    field.show();
    // Qt::Key_WakeUp is the key reported here as fn. sendEvent delivers before it returns, so the
    // event can live on the stack and its reports are in by then.
    auto sendFn = [&](QEvent::Type type) {
        QKeyEvent event(type, Qt::Key_WakeUp, Qt::NoModifier);
        QApplication::sendEvent(&field, &event);
    };
    sendFn(QEvent::KeyPress);
    QTest::keyClick(&field, Qt::Key_A);
    sendFn(QEvent::KeyRelease);
    // Must stop the test here, as front and back are undefined on an empty vector.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), "fn down");
    EXPECT_EQ(reports.back(), "fn up");
    EXPECT_NE(std::find(reports.begin(), reports.end(), "other"), reports.end());
    EXPECT_EQ(field.text(), QStringLiteral("a"));  // the key still reached the field

    monitor.remove();
    reports.clear();
    QTest::keyClick(&field, Qt::Key_B);
    EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace tandro
