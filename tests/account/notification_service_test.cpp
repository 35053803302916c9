/*
 * Drives NotificationService over a real session bus on which a fake notification server answers,
 * and checks both what the notifier was asked to post and which calls reached the server. A test
 * changes meetings in the library, the started service reacts to the changes, and settle() keeps
 * the event loop turning until the calls are in. The server's call list is not cleared within a
 * test, so the counts given to settle() are running totals. Preferences are set by writing keys to
 * a defaults file in a temporary directory.
 */
#include "account/notification_service.h"

#include "core/file_storage_service.h"
#include "core/meeting_library.h"
#include "tests/account/fake_notification_server.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <QDBusMessage>
#include <QDBusPendingCall>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tandro {
namespace {

using test::FakeNotificationServer;
using test::RecordingNotifier;

// QUuid::toString gives lower-case hex digits, while the identifiers checked below carry the id in
// upper case, hence the conversion.
QString upperId(const Meeting& meeting) { return meeting.id.toString(QUuid::WithoutBraces).toUpper(); }

// Runs on the private session bus of dbus-run-session; the fake service answers
// under a name of its own so parallel test processes never meet.
class NotificationTest : public ::testing::Test {
protected:
    // The members are already built when this runs, so both connections have been tried.
    // GTEST_SKIP here also keeps the test body from running.
    void SetUp() override {
        if (!QDBusConnection::sessionBus().isConnected() || !server->isConnected()) {
            GTEST_SKIP() << "no D-Bus session bus; run under dbus-run-session";
        }
    }

    // First: the application object must exist before the D-Bus connections below start
    // Qt's bus thread, which reads it.
    QApplication& app = test::qtApp();
    // Declaration order matters from here on: temp gives the paths for defaults and storage, the
    // library is built on storage, the notifier needs the server's bus name, and the service takes
    // defaults and notifier. Destruction goes the other way, so the service is gone before the
    // objects it was handed.
    test::TempDir temp;
    UserDefaults defaults{temp / "defaults.json"};
    FileStorageService storage{defaults, temp / "Documents"};
    MeetingLibrary library{storage};
    std::unique_ptr<FakeNotificationServer> server = std::make_unique<FakeNotificationServer>();
    RecordingNotifier notifier{QDBusConnection::sessionBus(), server->busName()};
    bool inFront = false;
    // The lambda reads inFront when it is called, so a test can change the flag after the service
    // has been built.
    NotificationService service{defaults, notifier, [this] { return inFront; }};

    // Creates the folder on disk but does not add the meeting to the library; the test does that
    // when it wants the service to see it.
    Meeting newMeeting(const QString& title, MeetingStatus status) {
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.title = title;
        meeting.status = status;
        meeting.folderURL = storage.createMeetingFolder(title);
        return meeting;
    }

    // Changes the caller's copy as well as the library's, so the same variable can be passed again
    // for the next status.
    void setStatus(Meeting& meeting, MeetingStatus status) {
        meeting.status = status;
        library.updateMeeting(meeting);
    }

    // Lets queued deliveries and D-Bus answers arrive; waits until the fake
    // service has `calls` calls.
    void settle(qsizetype calls) {
        // This waits for at least `calls` calls. With 0 it is satisfied at once, so only the round
        // trip below gives an unwanted call the time to show up.
        EXPECT_TRUE(test::processEventsUntil([&] { return server->calls().size() >= calls; }));
        // A round trip through the bus: everything sent before it has arrived.
        QDBusMessage ping = QDBusMessage::createMethodCall(
            server->busName(), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
        // The fake server lives in this same process, so the wait must keep processing events; a
        // blocking call could hold up the very answer it waits for.
        auto pending = QDBusConnection::sessionBus().asyncCall(ping);
        test::processEventsUntil([pending] { return pending.isFinished(); });
        QCoreApplication::processEvents();
        // The exact comparison comes last because the wait above would also accept too many calls.
        EXPECT_EQ(server->calls().size(), calls);
    }

    // Runs before the members are destroyed, so saves still under way finish while the storage and
    // the temporary folder exist.
    ~NotificationTest() override { library.waitForPendingSaves(); }
};

TEST_F(NotificationTest, AnnouncesTranscriptAndSummaryOncePerMeeting) {
    service.start(library);
    Meeting weekly = newMeeting("Weekly sync", MeetingStatus::recording);
    Meeting broken = newMeeting("Broken", MeetingStatus::recording);
    library.addMeeting(weekly);
    library.addMeeting(broken);
    // The number is the total of calls after the step: transcribing brings none, summarizing
    // announces the transcript (1), ready announces the summary (2), and repeating a status leaves
    // the total as it was.
    const std::vector<std::pair<MeetingStatus, qsizetype>> steps = {
        {MeetingStatus::transcribing, 0}, {MeetingStatus::summarizing, 1}, {MeetingStatus::summarizing, 1},
        {MeetingStatus::ready, 2},        {MeetingStatus::ready, 2},
    };
    for (const auto& [status, callsSoFar] : steps) {
        setStatus(weekly, status);
        settle(callsSoFar);
    }
    // Going from recording straight to failed announces nothing, so the total stays at 2.
    setStatus(broken, MeetingStatus::failed);
    library.setSearchText("x");  // other changes of the library deliver nothing new
    library.updateMeeting(weekly);
    settle(2);

    // ASSERT rather than EXPECT, because the lines below index into the list.
    ASSERT_EQ(notifier.posted.size(), 2);
    EXPECT_EQ(notifier.posted[0].identifier, "transcript-" + upperId(weekly));
    EXPECT_EQ(notifier.posted[0].title, "Transcript ready");
    EXPECT_EQ(notifier.posted[0].body, "Weekly sync");
    EXPECT_EQ(notifier.posted[1].identifier, "summary-" + upperId(weekly));
    EXPECT_EQ(notifier.posted[1].title, "Summary ready");

    const auto& calls = server->calls();
    EXPECT_EQ(calls[0].appName, "Tandro");
    EXPECT_EQ(calls[0].summary, "Transcript ready");
    EXPECT_EQ(calls[0].body, "Weekly sync");
    EXPECT_EQ(calls[1].summary, "Summary ready");
    EXPECT_EQ(calls[1].replacesId, 0u);  // a different identifier adds a notification
}

TEST_F(NotificationTest, MeetingsFinishedInAnEarlierRunAreNotAnnouncedAgain) {
    // Both folders get audio and a transcript. Only the first gets summary.md; the second has to
    // load as the one still summarizing.
    auto folder = [&](const char* name, bool summary) {
        auto path = temp / "Documents" / "Tandro" / name;
        std::filesystem::create_directories(path);
        test::writeFile(path / "audio.m4a", "");
        test::writeFile(path / "transcript.md", "hello");
        if (summary) test::writeFile(path / "summary.md", "# Notes");
    };
    folder("2025-03-01 — Old ready", true);
    folder("2025-03-02 — Old summarizing", false);
    library.loadMeetings();
    ASSERT_EQ(library.meetings().size(), 2);

    // Starting after loadMeetings() is the point of the test: meetings the library already holds
    // at the start are taken as known and give no calls.
    service.start(library);
    settle(0);
    EXPECT_TRUE(notifier.posted.isEmpty());

    // Its notes finish during this run: that is news.
    Meeting pending = library.meetings()[0].status == MeetingStatus::summarizing ? library.meetings()[0]
                                                                                  : library.meetings()[1];
    // Expects one call, not two: the transcript was there before the start, so only the summary is
    // new.
    setStatus(pending, MeetingStatus::ready);
    settle(1);
    ASSERT_EQ(notifier.posted.size(), 1);
    EXPECT_EQ(notifier.posted[0].identifier, "summary-" + upperId(pending));
}

TEST_F(NotificationTest, HonoursTheTwoSwitchesAsReadAtTheMoment) {
    struct Case {
        const char* name;
        std::function<void(UserDefaults&)> set;
        bool transcript;
        bool summary;
    };
    // A missing key counts as on, and so does a value that is not a Boolean: the integer 0 and the
    // string "false" both leave their notification switched on.
    const std::vector<Case> cases = {
        {"both missing", [](UserDefaults&) {}, true, true},
        {"summary off", [](UserDefaults& d) { d.setBool("notifySummaryReady", false); }, true, false},
        {"transcript off", [](UserDefaults& d) { d.setBool("notifyTranscriptReady", false); }, false, true},
        {"not Booleans", [](UserDefaults& d) {
             d.setInt("notifySummaryReady", 0);
             d.setString("notifyTranscriptReady", "false");
         }, true, true},
    };
    service.start(library);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one defaults file, so the keys of the case before must go first.
        defaults.remove("notifySummaryReady");
        defaults.remove("notifyTranscriptReady");
        c.set(defaults);
        notifier.posted.clear();
        // The posted list is cleared for each case but the server's calls are not, so the expected
        // total starts from here. With "summary off" it is before + 1 + 0.
        const qsizetype before = server->calls().size();
        Meeting meeting = newMeeting(c.name, MeetingStatus::recording);
        library.addMeeting(meeting);
        // Jumps from recording to summarizing without transcribing; the transcript is still
        // announced.
        setStatus(meeting, MeetingStatus::summarizing);
        setStatus(meeting, MeetingStatus::ready);
        settle(before + int(c.transcript) + int(c.summary));

        QStringList titles;
        for (const auto& posted : notifier.posted) titles << posted.title;
        QStringList expected;
        if (c.transcript) expected << "Transcript ready";
        if (c.summary) expected << "Summary ready";
        EXPECT_EQ(titles, expected);

        // Turning a switch back on does not bring back what it held back.
        defaults.remove("notifySummaryReady");
        defaults.remove("notifyTranscriptReady");
        // The same meeting passes both statuses again with the switches back on. A notification
        // withheld earlier must count as dealt with, or it would be posted now.
        library.updateMeeting(meeting);
        setStatus(meeting, MeetingStatus::summarizing);
        setStatus(meeting, MeetingStatus::ready);
        // Passing the current total means that no further call may arrive during the round trip;
        // the size check below also covers posts made before it.
        settle(server->calls().size());
        EXPECT_EQ(notifier.posted.size(), expected.size());
    }
}

// A recording that stopped on its own is told whatever the switches of the
// ready notifications say, and stays in the list.
TEST_F(NotificationTest, ARecordingThatStoppedOnItsOwnIsToldWithItsReason) {
    // With the app in front and showInNotificationCenter off, a ready notification would be
    // transient. This one must ignore all three switches.
    defaults.setBool("notifyTranscriptReady", false);
    defaults.setBool("notifySummaryReady", false);
    defaults.setBool("showInNotificationCenter", false);
    inFront = true;
    // Works without start(): no library is involved in this report.
    service.recordingStopped(QStringLiteral("The disk is full: recording stopped at 00:06."));
    settle(1);

    ASSERT_EQ(notifier.posted.size(), 1);
    EXPECT_EQ(notifier.posted[0].identifier, "recording-stopped");
    const auto& call = server->calls()[0];
    EXPECT_EQ(call.summary, "Recording stopped");
    EXPECT_EQ(call.body, "The disk is full: recording stopped at 00:06.");
    // value() on a missing hint gives an invalid QVariant, which converts to false, so an absent
    // hint passes as well as a false one.
    EXPECT_FALSE(call.hints.value(QStringLiteral("transient")).toBool());
}

// Posts straight through the notifier, without the service, since matching identifiers to the
// server's numbers is the notifier's work.
TEST_F(NotificationTest, ALaterNotificationWithTheSameIdentifierReplacesTheEarlierOne) {
    notifier.post("summary-A", "Summary ready", "First", true);
    // Lets the server's answer arrive, so the number is known when the same identifier is posted
    // again.
    settle(1);
    notifier.post("summary-A", "Summary ready", "Second", true);
    notifier.post("transcript-A", "Transcript ready", "Other", true);
    settle(3);
    // Two posts before the service has answered the first: the second waits for its number.
    notifier.post("summary-B", "Summary ready", "B1", true);
    notifier.post("summary-B", "Summary ready", "B2", true);
    settle(5);

    // In order the calls are First, Second, Other, B1 and B2. Only Second and B2 reuse an
    // identifier, so only they carry the number answered to the call they replace.
    const auto& calls = server->calls();
    EXPECT_EQ(calls[0].replacesId, 0u);
    EXPECT_EQ(calls[1].replacesId, calls[0].answeredId);
    EXPECT_EQ(calls[1].body, "Second");
    EXPECT_EQ(calls[2].replacesId, 0u);
    EXPECT_EQ(calls[3].replacesId, 0u);
    EXPECT_EQ(calls[4].replacesId, calls[3].answeredId);
    EXPECT_EQ(calls[4].body, "B2");
}

TEST_F(NotificationTest, KeepsNotificationsInTheListUnlessSwitchedOffWhileInFront) {
    struct Case {
        const char* name;
        std::optional<bool> show;
        bool inFront;
        bool transient;
    };
    // Transient needs both conditions, the switch off and the app in front; either one alone keeps
    // the notification in the list.
    const std::vector<Case> cases = {
        {"in front, missing", std::nullopt, true, false},
        {"in front, on", true, true, false},
        {"in front, off", false, true, true},
        {"behind, off", false, false, false},
    };
    service.start(library);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.show) {
            defaults.setBool("showInNotificationCenter", *c.show);
        } else {
            defaults.remove("showInNotificationCenter");
        }
        inFront = c.inFront;
        // The options follow the preference alone: for "behind, off" the middle value is false
        // although the notification sent is not transient.
        EXPECT_EQ(service.presentationOptions(),
                  (NotificationService::PresentationOptions{true, c.show.value_or(true), true}));

        // The meeting is added when already summarizing, so adding it is enough to announce its
        // transcript; no status change is needed.
        Meeting meeting = newMeeting(c.name, MeetingStatus::summarizing);
        library.addMeeting(meeting);
        settle(server->calls().size() + 1);
        const auto& hints = server->calls().back().hints;
        EXPECT_EQ(hints.value("transient").toBool(), c.transient);
        // The hint must be left out, not sent as false, when the notification is to stay.
        EXPECT_EQ(hints.contains("transient"), c.transient);
    }
}

// With two subscriptions a single status change could be handled twice; one call and one post show
// that it was not.
TEST_F(NotificationTest, StartingAgainKeepsASingleSubscription) {
    service.start(library);
    service.start(library);
    Meeting meeting = newMeeting("Once", MeetingStatus::recording);
    library.addMeeting(meeting);
    setStatus(meeting, MeetingStatus::summarizing);
    settle(1);
    EXPECT_EQ(notifier.posted.size(), 1);
}

}  // namespace
}  // namespace tandro
