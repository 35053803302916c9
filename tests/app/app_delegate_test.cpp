/*
 * Checks which steps AppDelegate runs at launch and at quit, and in what order. Each test hands
 * the delegate a table of lambdas from LaunchWorld; the plain steps append a name to one shared
 * log, and the queries answer from fields the test sets beforehand. Launch has two halves: steps
 * run directly by the launch handler, and work handed to post, which stays queued until runPosted
 * drains it. The finished log is compared as a whole, so a missing, extra or misplaced step fails
 * the test.
 */
#include "app/app_delegate.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace tandro {
namespace {

// Stand-in steps that write their names into one log; posted work waits in a
// queue until the test runs it, as the main loop would after the launch handler.
struct LaunchWorld {
    std::vector<std::string> log;
    std::deque<std::function<void()>> posted;
    bool onboarded = false;
    bool trusted = true;
    // Three states matter: no value means no setting is stored, and that is a different case from
    // a stored true or false.
    std::optional<bool> crashSetting;
    RecordingState state = RecordingState::idle;

    // The lambdas capture this, so the world must stay in place and outlive the delegate built
    // from the table.
    AppDelegate::Steps steps() {
        auto step = [this](const char* name) { return [this, name] { log.emplace_back(name); }; };
        AppDelegate::Steps s;
        s.forceLightAppearance = step("appearance");
        s.setApplicationIcon = step("icon");
        s.ensureStorageRoot = step("storage root");
        s.openDatabase = step("database");
        s.loadLibrary = step("library");
        s.setupStatusItem = step("status item");
        s.isOnboarded = [this] { return onboarded; };
        s.isAccessibilityTrusted = [this] { return trusted; };
        s.promptForAccessibility = step("accessibility prompt");
        s.setupDictation = step("dictation");
        s.ensureDictationHistory = step("dictation history");
        s.startNotifications = step("notifications");
        s.sendPendingCrashReport = step("crash upload");
        s.crashReportingSetting = [this] { return crashSetting; };
        s.installCrashHandler = step("crash handler");
        s.styleMainWindow = step("style window");
        s.recordingState = [this] { return state; };
        s.stopRecording = step("stop");
        s.post = [this](std::function<void()> work) { posted.push_back(std::move(work)); };
        return s;
    }

    // Writes a marker first, so the log shows which steps ran directly and which were posted. The
    // loop runs until the queue is empty, so work posted by other posted work runs too.
    void runPosted() {
        log.emplace_back("--- main loop");
        while (!posted.empty()) {
            // The item is moved out and popped before it runs, because the work may itself post
            // and so change the queue.
            auto work = std::move(posted.front());
            posted.pop_front();
            work();
        }
    }
};

using Log = std::vector<std::string>;

TEST(AppDelegateTest, LaunchOrder) {
    // The crash handler is left out only for a stored false, while the upload step runs in all
    // three cases. The first launch is untrusted too, yet shows no accessibility prompt: without
    // onboarding, the prompt and both dictation steps are skipped.
    const struct {
        const char* name;
        bool onboarded;
        bool trusted;
        std::optional<bool> crashSetting;
        Log expected;
    } cases[] = {
        {"first launch",
         false, false, std::nullopt,
         {"appearance", "icon", "storage root", "database", "library", "status item", "crash upload", "crash handler",
          "--- main loop", "notifications", "style window"}},
        {"onboarded, untrusted",
         true, false, true,
         {"appearance", "icon", "storage root", "database", "library", "status item", "crash upload", "crash handler",
          "--- main loop", "accessibility prompt", "dictation", "dictation history", "notifications", "style window"}},
        {"onboarded, trusted, crash reporting off",
         true, true, false,
         {"appearance", "icon", "storage root", "database", "library", "status item", "crash upload", "--- main loop",
          "dictation", "dictation history", "notifications", "style window"}},
    };
    for (const auto& c : cases) {
        LaunchWorld world;
        world.onboarded = c.onboarded;
        world.trusted = c.trusted;
        world.crashSetting = c.crashSetting;
        AppDelegate delegate(world.steps());
        delegate.applicationDidFinishLaunching();
        delegate.applicationDidFinishLaunching();  // runs once
        world.runPosted();
        EXPECT_EQ(world.log, c.expected) << c.name;
    }
}

TEST(AppDelegateTest, QuittingStopsOnlyARunningRecording) {
    const struct {
        RecordingState state;
        Log expected;
    } cases[] = {{RecordingState::recording, {"stop"}}, {RecordingState::paused, {}}, {RecordingState::idle, {}}};
    for (const auto& c : cases) {
        LaunchWorld world;
        world.state = c.state;
        AppDelegate delegate(world.steps());
        delegate.applicationWillTerminate();
        EXPECT_EQ(world.log, c.expected) << static_cast<int>(c.state);
        // Stopping happens directly in the handler; posted work might find no main loop left to
        // run it.
        EXPECT_TRUE(world.posted.empty());
    }
    EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

}  // namespace
}  // namespace tandro
