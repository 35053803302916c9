/*
 * Gives the tests of the main window a complete set of services to run against, with a temporary
 * folder for files and a fixed clock. ShellFixture owns the services and hands out an
 * AppEnvironment that points at them, so the fixture must outlive each view built from it. What
 * the views do comes back through the events list, the starts counter and the calls of
 * FakeRecorder. After a change, a test calls settle before it looks at layout or at widgets that
 * should be gone.
 */
#pragma once

#include "account/feedback_manager.h"
#include "account/share_service.h"
#include "app/app_environment.h"
#include "core/duration_monitor.h"
#include "core/file_storage_service.h"
#include "core/meeting_library.h"
#include "platform/defaults/user_defaults.h"
#include "views/recording_controls.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/save_render.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QTimeZone>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tandro::test {

// A recorder whose state the test sets; counts the calls made on it.
class FakeRecorder : public RecordingControls {
public:
    // Both values are stored before either signal goes out, so a slot that reads the state and the
    // meeting together sees a matching pair.
    void set(RecordingState state, std::optional<Meeting> meeting) {
        state_ = state;
        meeting_ = std::move(meeting);
        emit stateChanged();
        emit currentMeetingChanged();
    }
    RecordingState state() const override { return state_; }
    std::optional<Meeting> currentMeeting() const override { return meeting_; }
    QString pendingTitle() const override { return {}; }
    void setPendingTitle(const QString&) override {}
    void setCurrentMeetingTitle(const QString&) override {}
    bool updateCurrentMeeting(const QUuid&, const MeetingEdit&) override { return false; }
    // The control calls are only noted and leave the state alone; a test that wants the paused
    // state must call set itself.
    void pause() override { calls.push_back("pause"); }
    void resume() override { calls.push_back("resume"); }
    void stop() override { calls.push_back("stop"); }
    void addBookmark(const QString&) override {}
    void addQuickNote(const QString&) override {}

    std::vector<std::string> calls;

private:
    RecordingState state_ = RecordingState::idle;
    std::optional<Meeting> meeting_;
};

// Lets pending layout and deferred deletes run, as the event loop would.
inline void settle() {
    // Deferred deletes are sent explicitly because processEvents alone does not run them outside
    // an event loop. Handling one event can post another, such as a new layout request after a
    // deletion, hence several rounds.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Saves `image` as <build folder>/app-renders/<name>.png for inspection.
inline void saveRender(const QImage& image, const QString& name) {
    saveRenderIn(QStringLiteral("app-renders"), image, name);
}

// A library on a temporary storage root with a fixed "now", the shared
// services of the main window as stand-ins, and the views the window makes
// of other folders as labelled placeholders (unless the test keeps the real ones).
struct ShellFixture {
    using Clock = std::chrono::system_clock;

    ShellFixture() { qtApp(); }

    Clock::time_point now = [] {
        // A Wednesday noon (UTC), so "This Week" has days before yesterday.
        return Clock::time_point(std::chrono::seconds(1'765'368'000LL));
    }();

    // The order of the members matters: storage is built from defaults and temp, and library from
    // storage. Destruction runs in reverse, so the folder and the defaults outlast their users.
    TempDir temp;
    UserDefaults defaults{temp / "defaults.json"};
    FileStorageService storage{defaults, temp / "Documents"};
    MeetingLibrary library{storage, CalendarContext([this] { return now; }, QLocale(QLocale::English, QLocale::UnitedStates),
                                                    QTimeZone::utc())};
    FakeRecorder recorder;
    DurationMonitor monitor;
    FeedbackManager feedback;
    ShareService share{ShareService::Dependencies{&defaults, [](const std::string&) {}, [this] { return now; }}};
    std::vector<std::string> events;
    int starts = 0;

    // A meeting whose folder exists in the storage root, `age` before now.
    Meeting makeMeeting(const QString& title, std::chrono::hours age, MeetingStatus status = MeetingStatus::ready,
                        std::int64_t seconds = 600) {
        Meeting m;
        m.id = QUuid::createUuid();
        m.title = title;
        m.date = now - age;
        m.durationSeconds = seconds;
        m.status = status;
        // The folder is named after the new id, so two meetings with the same title do not share
        // files.
        m.folderURL = storage.rootURL() / m.id.toString(QUuid::WithoutBraces).toStdString();
        std::filesystem::create_directories(m.folderURL);
        writeFile(m.folderURL / "audio.m4a", "audio");
        return m;
    }

    // Adds meetings oldest last, leaving nothing selected.
    void add(const std::vector<Meeting>& meetings) {
        // Walks the list backwards, so a list written newest first reaches the library oldest
        // first.
        for (auto it = meetings.rbegin(); it != meetings.rend(); ++it) library.addMeeting(*it);
        library.setSelectedMeeting(std::nullopt);
    }

    // With realViews the detail and history factories stay unset here. Otherwise they make labels
    // whose text tells a test which view it got.
    AppEnvironment environment(bool realViews = false) {
        AppEnvironment env;
        env.library = &library;
        env.recorder = &recorder;
        env.feedback = &feedback;
        env.share = &share;
        env.durationMonitor = &monitor;
        env.defaults = &defaults;
        env.startRecording = [this] { ++starts; };
        env.openSettings = [this](QWidget*) { events.push_back("settings"); };
        env.openSettingsWindow = [this] { events.push_back("settings window"); };
        env.trackClick = [this](const std::string& page, const std::string& element) {
            events.push_back("click-" + page + "-" + element);
        };
        env.trackPageView = [this](const std::string& name) { events.push_back("page-" + name); };
        if (!realViews) {
            env.makeMeetingDetail = [](const Meeting& meeting, QWidget* parent) -> QWidget* {
                auto* label = new QLabel(QStringLiteral("detail:") + meeting.title, parent);
                label->setObjectName(QStringLiteral("detail"));
                return label;
            };
            env.makeDictationHistory = [](QWidget* parent) -> QWidget* {
                return new QLabel(QStringLiteral("history"), parent);
            };
        }
        env.makeFeedbackView = [](QWidget* parent) -> QWidget* { return new QLabel(QStringLiteral("feedback"), parent); };
        env.makeSharePopover = [this](std::function<void()> dismiss, QWidget* parent) -> QWidget* {
            // Kept so a test can close the popover the way its own content would.
            dismissShare = std::move(dismiss);
            return new QLabel(QStringLiteral("share"), parent);
        };
        env.makeShareToast = [](QWidget* parent) -> QWidget* {
            auto* toast = new QLabel(QStringLiteral("Loved this summary?"), parent);
            // The fixed size lets tests work out the toast's exact resting place.
            toast->setFixedSize(270, 80);
            return toast;
        };
        env.makeOnboarding = [](std::function<void()>, QWidget* parent) -> QWidget* {
            return new QLabel(QStringLiteral("onboarding"), parent);
        };
        return env.withStandardViews();
    }

    std::function<void()> dismissShare;
};

}  // namespace tandro::test
