#include "dictation/dictation_service.h"

#include "core/file_storage_service.h"
#include "dictation/dictation_history_service.h"
#include "dictation/dictation_notifications.h"
#include "dictation/dictation_polish.h"
#include "platform/defaults/user_defaults.h"
#include "platform/main_actor/main_actor.h"
#include "tests/dictation/dictation_fakes.h"
#include "tests/dictation/fake_fn_key_source.h"
#include "tests/dictation/manual_main_scheduler.h"
#include "tests/support/http_test_server.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trickle_server.h"
#include "tests/support/wait_scale.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

namespace tandro {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using State = DictationState;

class DictationServiceTest : public ::testing::Test {
protected:
    DictationServiceTest() {
        test::qtApp();
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
        makeService();
        insertion.focused = fieldA;
        insertion.frontmost = RunningApplication{101, 0x400001, "editor", "", ""};
    }

    // A new service on the same fakes (a quit ends a service for good).
    void makeService() {
        service.reset();
        DictationService::Dependencies deps;
        deps.monitor = std::make_unique<GlobalHotkeyMonitor>(test::fakeSources(tap, global, local), scheduler);
        deps.live = &live;
        deps.insertion = &insertion;
        deps.scheduler = &scheduler;
        deps.defaults = defaults.get();
        // As the application runs it: on the network pool, with its deadline.
        deps.polish = [this](const std::string& text) {
            return polishInBackground(text, http, polishUrl.empty() ? server.url("/api/dictation/polish") : polishUrl,
                                      polishDeadline);
        };
        deps.track = [this](const std::string& name, const nlohmann::json& properties) {
            events.push_back(name);
            if (name == "voice_to_text_done") wordCounts.push_back(properties.at("word_count").get<int>());
        };
        deps.playSound = [this] { ++sounds; };
        deps.runLookup = [this](std::function<void()> work) {
            if (inlineLookups) {
                work();
            } else {
                lookups.emplace_back(std::move(work));
            }
        };
        service = std::make_unique<DictationService>(std::move(deps));
        QObject::connect(service.get(), &DictationService::stateChanged,
                         [this](const State& state) { states.push_back(toString(state)); });
    }

    // Runs the main-thread hops queued so far.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    // Ends the open segment with `text` after `heardFor` of listening.
    void finishSegment(const std::string& text, std::chrono::milliseconds heardFor = 2000ms) {
        scheduler.advance(heardFor);
        live.last().final(text);
        settle();
    }

    std::vector<std::string> insertedTexts() const {
        std::vector<std::string> texts;
        for (const auto& insert : insertion.inserts) texts.push_back(insert.text);
        return texts;
    }

    long count(const std::string& event) const { return std::count(events.begin(), events.end(), event); }

    test::TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    test::ManualMainScheduler scheduler;
    test::FakeFnKeySource::Record tap;
    test::FakeFnKeySource::Record global;
    test::FakeFnKeySource::Record local;
    test::FakeLiveTranscription live;
    test::FakeTextInsertion insertion;
    test::HttpTestServer server;
    HttpClient http;
    // Where the polish goes when not to `server`, and how long it may take.
    std::string polishUrl;
    std::chrono::milliseconds polishDeadline = polishTimeout;
    std::unique_ptr<DictationService> service;
    std::shared_ptr<test::FakeElement> fieldA = std::make_shared<test::FakeElement>("A");
    std::shared_ptr<test::FakeElement> fieldB = std::make_shared<test::FakeElement>("B");
    std::vector<std::string> events;
    std::vector<int> wordCounts;
    std::vector<std::string> states;
    int sounds = 0;
    // Focus lookups run at once on the calling thread unless a test wants threads of their own.
    bool inlineLookups = true;
    std::vector<std::jthread> lookups;
};

TEST_F(DictationServiceTest, ADoubleTapDictatesIntoTheElementFocusedAtTheGestureUntilTheUserStops) {
    service->setup();
    ASSERT_TRUE(local.active);
    // fn double tap on the local monitor; the focus moves before the task runs.
    local.handlers.fnChanged(true);
    local.handlers.fnChanged(false);
    scheduler.advance(200ms);
    local.handlers.fnChanged(true);
    insertion.focused = fieldB;
    settle();
    EXPECT_EQ(service->state(), State::listening());
    EXPECT_EQ(live.starts, 1);

    live.last().partial("uh so we");
    settle();
    EXPECT_EQ(service->partialText(), "uh so we");

    local.handlers.fnChanged(false);
    scheduler.advance(200ms);
    local.handlers.fnChanged(true);  // double tap again: stop
    local.handlers.fnChanged(false);
    scheduler.advance(100ms);
    local.handlers.fnChanged(true);
    settle();
    EXPECT_EQ(service->state(), State::processing());
    EXPECT_EQ(live.stops, 1);

    live.last().final("uh, so we um should  go");
    settle();
    EXPECT_EQ(service->state(), State::idle());
    ASSERT_EQ(insertion.inserts.size(), 1u);
    EXPECT_EQ(insertion.inserts[0].text, "so we should go");
    EXPECT_EQ(insertion.inserts[0].element, fieldA);
    EXPECT_EQ(insertion.inserts[0].app->bundleIdentifier, "editor");
    EXPECT_THAT(events, ElementsAre("fn-transcript-engaged", "fn-transcript-disengaged", "voice_to_text_done"));
    EXPECT_THAT(wordCounts, ElementsAre(4));
    EXPECT_EQ(sounds, 2);
    EXPECT_EQ(live.starts, 1);
}

TEST_F(DictationServiceTest, ARunRestartsAfterEverySegmentUntilTheUserStops) {
    service->startDictation(fieldA, std::nullopt);
    finishSegment("first part");
    // The restart writes into whatever has the focus then.
    insertion.focused = fieldB;
    EXPECT_EQ(service->state(), State::listening());
    finishSegment("second part");
    finishSegment("um");  // filler only: nothing inserted, no event, and on it goes
    finishSegment("third part");
    EXPECT_EQ(live.starts, 5);
    service->stopDictation();
    finishSegment("", 100ms);
    EXPECT_EQ(service->state(), State::idle());
    EXPECT_THAT(insertedTexts(), ElementsAre("first part", "second part", "third part"));
    EXPECT_EQ(insertion.inserts[0].element, fieldA);
    EXPECT_EQ(insertion.inserts[1].element, fieldA);  // captured when the second session began
    EXPECT_EQ(insertion.inserts[2].element, fieldB);
    EXPECT_EQ(count("fn-transcript-engaged"), 5);
    EXPECT_EQ(count("voice_to_text_done"), 3);
    EXPECT_EQ(count("fn-transcript-disengaged"), 1);
    EXPECT_EQ(live.starts, 5);
}

TEST_F(DictationServiceTest, ResultsOfAnEarlierSessionAreDropped) {
    service->startDictation();
    auto first = live.last();
    service->startDictation();  // a new session (nothing heard yet, nothing salvaged)
    first.partial("old words");
    first.final("old words");
    settle();
    EXPECT_EQ(service->partialText(), "");
    EXPECT_TRUE(insertion.inserts.empty());
    EXPECT_EQ(service->state(), State::listening());

    // A partial that comes while processing leaves the partial text as it was.
    live.last().partial("new");
    settle();
    service->stopDictation();
    live.last().partial("new words");
    settle();
    EXPECT_EQ(service->partialText(), "new");
}

TEST_F(DictationServiceTest, RecognitionHandlersMayBeCalledFromTheRecognisersThread) {
    service->startDictation();
    std::thread recogniser([handlers = live.last()] {
        handlers.partial("hello");
        handlers.final("hello there");
    });
    recogniser.join();
    ASSERT_TRUE(test::processEventsUntil([&] { return !insertion.inserts.empty(); }));
    EXPECT_THAT(insertedTexts(), ElementsAre("hello there"));
}

TEST_F(DictationServiceTest, TheWatchdogReturnsToIdleAndALateFinalIsStillInserted) {
    service->startDictation();
    service->stopDictation();
    scheduler.advance(599ms);
    EXPECT_EQ(service->state(), State::processing());
    scheduler.advance(1ms);
    EXPECT_EQ(service->state(), State::idle());
    live.last().final("late words");
    settle();
    EXPECT_THAT(insertedTexts(), ElementsAre("late words"));
    EXPECT_EQ(service->state(), State::idle());
    EXPECT_EQ(live.starts, 1);
}

TEST_F(DictationServiceTest, AStopWhileProcessingSendsTheEventAgainAndArmsAnotherWatchdog) {
    service->startDictation();
    service->stopDictation();
    scheduler.advance(400ms);
    service->stopDictation();
    EXPECT_EQ(count("fn-transcript-disengaged"), 2);
    scheduler.advance(200ms);  // the first watchdog
    EXPECT_EQ(service->state(), State::idle());
    EXPECT_EQ(live.stops, 2);
}

TEST_F(DictationServiceTest, BecomingActiveRemakesOnlyAStoppedTap) {
    service->setup();
    service->applicationBecameActive();
    EXPECT_EQ(tap.installs, 1);
    EXPECT_EQ(global.installs, 1);
    EXPECT_EQ(local.installs, 1);

    tap.active = false;  // the devices went away
    service->applicationBecameActive();
    EXPECT_EQ(tap.installs, 2);
    EXPECT_TRUE(service->hotkeyMonitor().cgTapActive());
    EXPECT_EQ(global.installs, 1);
    EXPECT_EQ(local.installs, 1);
}

TEST_F(DictationServiceTest, AHoldDictatesUntilItsRelease) {
    service->setup();
    global.handlers.fnChanged(true);
    scheduler.advance(500ms);
    settle();
    EXPECT_EQ(service->state(), State::listening());
    live.last().partial("hold on");
    scheduler.advance(1500ms);
    global.handlers.fnChanged(false);
    settle();
    EXPECT_EQ(service->state(), State::processing());
    live.last().final("hold on please");
    settle();
    EXPECT_THAT(insertedTexts(), ElementsAre("hold on please"));
    EXPECT_EQ(service->state(), State::idle());
    EXPECT_EQ(sounds, 2);
}

TEST_F(DictationServiceTest, AHoldEndWhileIdleDoesNothing) {
    service->setup();
    service->handleHoldEnd();
    settle();
    EXPECT_EQ(service->state(), State::idle());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(sounds, 1);
}

// Escape from any key source stops a listening session like the user's own stop; the same
// press reported by a second source, or Escape with no session, changes nothing.
TEST_F(DictationServiceTest, EscapeStopsARunningDictationOnce) {
    service->setup();
    global.handlers.escapePressed();
    settle();
    EXPECT_EQ(service->state(), State::idle());
    EXPECT_EQ(sounds, 0);

    service->startDictation(fieldA, std::nullopt);
    live.last().partial("stop here");
    scheduler.advance(1500ms);
    global.handlers.escapePressed();
    local.handlers.escapePressed();
    settle();
    EXPECT_EQ(service->state(), State::processing());
    EXPECT_EQ(live.stops, 1);
    EXPECT_EQ(count("fn-transcript-disengaged"), 1);
    EXPECT_EQ(sounds, 1);
    live.last().final("stop here");
    settle();
    EXPECT_THAT(insertedTexts(), ElementsAre("stop here"));
    EXPECT_EQ(service->state(), State::idle());
    EXPECT_EQ(live.starts, 1);
}

// Every key source reports the trigger key chosen in the settings: Right Ctrl by default, the
// stored choice otherwise, a new choice at once; an unknown stored value counts as the default.
TEST_F(DictationServiceTest, TheSourcesFollowTheChosenTriggerKey) {
    service->setup();
    EXPECT_EQ(service->triggerKey(), TriggerKey::rightControl);
    for (const auto* record : {&tap, &global, &local}) EXPECT_EQ(record->triggerKey, TriggerKey::rightControl);
    defaults->setString(kTriggerKeyDefaultsKey, "f12");
    settle();
    for (const auto* record : {&tap, &global, &local}) EXPECT_EQ(record->triggerKey, TriggerKey::f12);
    defaults->setString(kTriggerKeyDefaultsKey, "capsLock");
    settle();
    for (const auto* record : {&tap, &global, &local}) EXPECT_EQ(record->triggerKey, TriggerKey::rightControl);
    // Menu is no choice any more: a stored Menu reads as the default and is stored as it.
    defaults->setString(kTriggerKeyDefaultsKey, "f12");
    settle();
    defaults->setString(kTriggerKeyDefaultsKey, "menu");
    settle();
    for (const auto* record : {&tap, &global, &local}) EXPECT_EQ(record->triggerKey, TriggerKey::rightControl);
    EXPECT_EQ(defaults->stringValue(kTriggerKeyDefaultsKey), "rightControl");
}

// A Menu choice stored by an earlier version is rewritten as the default when dictation is set up.
TEST_F(DictationServiceTest, AStoredMenuChoiceIsRewrittenAsTheDefaultAtSetup) {
    defaults->setString(kTriggerKeyDefaultsKey, "menu");
    service->setup();
    EXPECT_EQ(defaults->stringValue(kTriggerKeyDefaultsKey), "rightControl");
    for (const auto* record : {&tap, &global, &local}) EXPECT_EQ(record->triggerKey, TriggerKey::rightControl);
}

// The focused element is looked up on a thread of its own: a slow accessibility tree neither holds
// up the gesture nor the session. An answer in time is where the text goes; a session that waited
// longer than the limit goes on without an element and drops the late answer.
TEST_F(DictationServiceTest, ASlowAccessibilityTreeNeverHoldsUpTheGesture) {
    inlineLookups = false;
    insertion.holdFocusAnswer = true;
    insertion.focused = fieldB;
    // Lets the lookups answer, waits for their threads to end and runs the answers' hand-over.
    auto handOver = [&](int answers) {
        insertion.holdFocusAnswer = false;
        for (auto& lookup : lookups) {
            if (lookup.joinable()) lookup.join();
        }
        settle();
        return insertion.focusAnswers.load() == answers;
    };

    service->handleDoubleTap();
    settle();
    EXPECT_EQ(service->state(), State::listening());
    EXPECT_EQ(live.starts, 1);
    ASSERT_TRUE(handOver(1));
    // The run goes on into a new session whose lookup answers too late.
    insertion.holdFocusAnswer = true;
    finishSegment("in time");
    ASSERT_EQ(insertion.inserts.size(), 1u);
    EXPECT_EQ(insertion.inserts[0].element, fieldB);
    EXPECT_EQ(live.starts, 2);
    scheduler.advance(DictationService::focusLookupLimit);
    ASSERT_TRUE(handOver(2));
    finishSegment("too late");
    ASSERT_EQ(insertion.inserts.size(), 2u);
    EXPECT_EQ(insertion.inserts[1].element, nullptr);
    EXPECT_EQ(insertion.inserts[1].app->bundleIdentifier, "editor");
    service->stopDictation();
    handOver(3);
}

// A text that could not be inserted anywhere is shown as such once the user has stopped; a run
// that goes on keeps listening.
TEST_F(DictationServiceTest, ATextThatWentNowhereIsShownOnceTheUserStopped) {
    service->startDictation(fieldA, std::nullopt);
    emit DictationNotifications::shared().notInserted(QStringLiteral("lost"));
    EXPECT_EQ(service->state(), State::listening());
    service->stopDictation();
    live.last().final("lost");
    settle();
    EXPECT_EQ(service->state(), State::idle());
    emit DictationNotifications::shared().notInserted(QStringLiteral("lost"));
    EXPECT_EQ(service->state(), State::error(DictationService::notInsertedMessage()));

    // Announced while the text is being inserted (nothing could be pasted): still shown.
    insertion.goesNowhere = true;
    service->startDictation(fieldA, std::nullopt);
    service->stopDictation();
    live.last().final("lost again");
    settle();
    EXPECT_EQ(service->state(), State::error(DictationService::notInsertedMessage()));
}

// The pane's key-source sentence names the sources that work, or says what to do when none does.
TEST_F(DictationServiceTest, TheKeySourceStatusNamesTheWorkingSourcesOrWhatToDo) {
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qEnvironmentVariable("XDG_SESSION_TYPE") == "wayland") {
        GTEST_SKIP() << "the sentence names the portal in a Wayland session";
    }
    service->setup();
    EXPECT_EQ(service->keySourceStatus(), "The trigger key is read from the keyboard devices and the X11 key events.");
    tap.active = false;
    EXPECT_EQ(service->keySourceStatus(), "The trigger key is read from the X11 key events.");
    global.active = false;
    EXPECT_NE(service->keySourceStatus().find("join the \"input\" group"), std::string::npos) << service->keySourceStatus();

    // F12 chosen while another program holds it: the sentence says so and suggests another key.
    global.active = true;
    global.taken = true;
    defaults->setString(kTriggerKeyDefaultsKey, "f12");  // makes the tap anew as well
    EXPECT_EQ(service->keySourceStatus(),
              "The trigger key is read from the keyboard devices and the X11 key events. F12 is taken by another "
              "program, which gets it too while you hold it: choose another key, such as Right Ctrl.");
}

TEST_F(DictationServiceTest, AStreamThatCannotStartIsAnErrorAndTheNextGestureTriesAgain) {
    live.failToStart = "Speech recognizer is not available on this device.";
    service->handleDoubleTap();
    settle();
    EXPECT_EQ(service->state(), State::error("Speech recognizer is not available on this device."));
    service->stopDictation();
    EXPECT_EQ(count("fn-transcript-disengaged"), 0);

    live.failToStart.reset();
    service->handleDoubleTap();
    settle();
    EXPECT_EQ(service->state(), State::listening());
}

TEST_F(DictationServiceTest, ARecogniserThatFailsAtOnceBacksOffAndEndsInTheErrorState) {
    // During each wait the microphone is closed and the state names the failure, never "listening".
    service->startDictation();
    live.last().error("Tokenizer is unavailable");
    settle();
    EXPECT_EQ(live.starts, 1);
    EXPECT_EQ(live.stops, 1);
    EXPECT_EQ(service->state(), State::error("Recognition failed: Tokenizer is unavailable"));
    scheduler.advance(499ms);
    EXPECT_EQ(live.starts, 1);
    scheduler.advance(1ms);
    EXPECT_EQ(live.starts, 2);
    EXPECT_EQ(service->state(), State::listening());

    live.last().final("");  // an empty final at once counts the same
    settle();
    EXPECT_EQ(live.stops, 2);
    EXPECT_EQ(service->state(), State::error("Speech recognizer is not available on this device."));
    scheduler.advance(999ms);
    EXPECT_EQ(live.starts, 2);
    scheduler.advance(1ms);
    EXPECT_EQ(live.starts, 3);

    live.last().error("Tokenizer is unavailable");
    settle();
    EXPECT_EQ(service->state(), State::error("Recognition failed: Tokenizer is unavailable"));
    scheduler.advance(10s);
    EXPECT_EQ(live.starts, 3);
    EXPECT_EQ(count("fn-transcript-engaged"), 3);
}

TEST_F(DictationServiceTest, FailuresAfterListeningAWhileRestartAtOnce) {
    service->startDictation();
    for (int i = 0; i < 5; ++i) {
        scheduler.advance(3s);
        live.last().error("segment lost");
        settle();
    }
    EXPECT_EQ(live.starts, 6);
    EXPECT_EQ(service->state(), State::listening());
}

TEST_F(DictationServiceTest, AStopDuringTheBackOffCancelsTheRestart) {
    service->startDictation();
    live.last().error("busy");
    settle();
    service->stopDictation();
    scheduler.advance(5s);
    EXPECT_EQ(live.starts, 1);
    EXPECT_EQ(service->state(), State::idle());
    EXPECT_EQ(count("fn-transcript-disengaged"), 1);
}

// A start that fails names its cause: the microphone's own failure, or the recogniser's.
TEST_F(DictationServiceTest, AFailedStartNamesItsCause) {
    live.microphoneFails = "No audio input device is available";
    service->startDictation();
    EXPECT_EQ(service->state(), State::error("No microphone: No audio input device is available"));
    live.microphoneFails.reset();
    live.failToStart = "The speech model is not on disk";
    service->startDictation();
    EXPECT_EQ(service->state(), State::error("The speech model is not on disk"));
}

TEST_F(DictationServiceTest, WithPolishOnThePolishedTextIsInserted) {
    defaults->setBool("dictationPolish", true);
    server.setReply("/api/dictation/polish", {200, R"({"polished":"So we should go."})"});
    service->startDictation(fieldA, std::nullopt);
    service->stopDictation();
    live.last().final("um so we should go");
    settle();
    EXPECT_EQ(service->state(), State::polishing());
    ASSERT_TRUE(test::processEventsUntil([&] { return service->state() == State::idle(); }));
    EXPECT_THAT(insertedTexts(), ElementsAre("So we should go."));
    EXPECT_EQ(insertion.inserts[0].element, fieldA);
    ASSERT_EQ(server.requestsTo("/api/dictation/polish").size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(server.requestsTo("/api/dictation/polish")[0].body)["text"], "so we should go");
}

// A polish answer of 64 MB is refused at its cap: the cleaned text goes in as when polish fails.
TEST_F(DictationServiceTest, WithPolishOnAnAnswerPastItsCapInsertsTheCleanedText) {
    defaults->setBool("dictationPolish", true);
    server.setReply("/api/dictation/polish",
                    test::ScriptedReply{.body = R"({"polished":")", .fillerBytes = std::size_t(64) << 20, .filler = "a"});
    service->startDictation(fieldA, std::nullopt);
    service->stopDictation();
    live.last().final("um so we should go");
    ASSERT_TRUE(test::processEventsUntil([&] { return service->state() == State::idle(); }));
    EXPECT_THAT(insertedTexts(), ElementsAre("so we should go"));
    EXPECT_LT(server.filledBytesSent(), std::size_t(32) << 20);
}

// A backend that answers its polish one byte every 5 s: the bubble leaves polishing when the
// polish's deadline passes, and the cleaned text goes in.
TEST_F(DictationServiceTest, WithPolishOnATricklingAnswerEndsAtTheDeadlineWithTheCleanedTextInserted) {
    defaults->setBool("dictationPolish", true);
    const std::string answer = test::TrickleServer::answer(200, "application/json", R"({"polished":"So."})");
    const std::size_t headSize = answer.find("\r\n\r\n") + 4;
    test::TrickleServer trickle(answer.substr(0, headSize), answer.substr(headSize), 5s);
    polishUrl = trickle.url("/api/dictation/polish");
    polishDeadline = 500ms;
    service->startDictation(fieldA, std::nullopt);
    service->stopDictation();
    live.last().final("um so we should go");
    settle();
    EXPECT_EQ(service->state(), State::polishing());
    // Without a deadline of its own the request would take minutes.
    ASSERT_TRUE(test::processEventsUntil([&] { return service->state() == State::idle(); }, 20s));
    EXPECT_THAT(insertedTexts(), ElementsAre("so we should go"));
    EXPECT_EQ(trickle.connectionCount(), 1u);
}

TEST_F(DictationServiceTest, WithPolishOnAndTheUserStillDictatingTheRunGoesOnAfterThePolish) {
    defaults->setBool("dictationPolish", true);
    server.setReply("/api/dictation/polish", {500, ""});
    service->startDictation();
    finishSegment("keep going");
    ASSERT_TRUE(test::processEventsUntil([&] { return !insertion.inserts.empty(); }));
    EXPECT_THAT(insertedTexts(), ElementsAre("keep going"));
    EXPECT_EQ(service->state(), State::listening());
    EXPECT_EQ(live.starts, 2);
}

TEST_F(DictationServiceTest, WithPolishAbsentTheStateNeverBecomesPolishing) {
    service->startDictation();
    finishSegment("one");
    service->stopDictation();
    live.last().final("two");
    settle();
    EXPECT_EQ(std::count(states.begin(), states.end(), "polishing"), 0);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_THAT(insertedTexts(), ElementsAre("one", "two"));
}

TEST_F(DictationServiceTest, AStopWhilePolishingInsertsTheCleanedTextAndDropsThePolish) {
    defaults->setBool("dictationPolish", true);
    server.setReply("/api/dictation/polish", {200, R"({"polished":"Too late."})"});
    server.holdReplies();
    service->startDictation(fieldA, std::nullopt);
    finishSegment("uh the the words");
    ASSERT_EQ(service->state(), State::polishing());
    service->stopDictation();
    EXPECT_EQ(service->state(), State::idle());
    EXPECT_THAT(insertedTexts(), ElementsAre("the words"));
    EXPECT_EQ(insertion.inserts[0].element, fieldA);
    server.releaseReplies();
    ASSERT_TRUE(server.waitForRequests(1));
    // Let the polish come back; it is dropped.
    test::processEventsUntil([] { return false; }, 300ms);
    EXPECT_THAT(insertedTexts(), ElementsAre("the words"));
    EXPECT_THAT(events, ElementsAre("fn-transcript-engaged", "fn-transcript-disengaged", "voice_to_text_done"));
}

TEST_F(DictationServiceTest, HoldingFnAgainInsertsWhatTheOpenSessionHeardBeforeStartingAnew) {
    service->startDictation(fieldA, std::nullopt);
    live.last().partial("um first thought");
    settle();
    auto first = live.last();
    insertion.focused = fieldB;
    service->handleHoldStart();
    settle();
    EXPECT_THAT(insertedTexts(), ElementsAre("first thought"));
    EXPECT_EQ(insertion.inserts[0].element, fieldA);
    // The first session's own final is stale now.
    first.final("um first thought completed");
    settle();
    EXPECT_THAT(insertedTexts(), ElementsAre("first thought"));
    EXPECT_EQ(service->state(), State::listening());
    EXPECT_EQ(service->partialText(), "");
}

// A new hold while the last dictation is still being recognised (its release came, its final text
// not yet) keeps that dictation: its final text, however late, goes in first and into its own
// target, and the new one's follows - also when the new one's final comes first, and also after
// the watchdog has shown idle.
TEST_F(DictationServiceTest, ADictationBegunWhileTheLastIsStillRecognisedKeepsBothInOrder) {
    struct Case {
        const char* name;
        std::chrono::milliseconds gap;  // from the release to the next press
        bool secondFinalFirst;
    };
    for (const Case& c : {Case{"pressed while processing", 300ms, false}, Case{"pressed after the watchdog", 1s, false},
                          Case{"the second final text comes first", 300ms, true}}) {
        SCOPED_TRACE(c.name);
        insertion.inserts.clear();
        insertion.focused = fieldA;
        service->startDictation(fieldA, std::nullopt);
        live.last().partial("uh first words");
        settle();
        auto first = live.last();
        service->stopDictation();
        scheduler.advance(c.gap);
        insertion.focused = fieldB;
        service->handleHoldStart();
        settle();
        EXPECT_TRUE(insertion.inserts.empty()) << "the first dictation was cut short";
        EXPECT_EQ(service->state(), State::listening());
        auto second = live.last();
        scheduler.advance(2s);
        service->stopDictation();
        if (c.secondFinalFirst) {
            second.final("second words");
            settle();
            EXPECT_TRUE(insertion.inserts.empty()) << "the second went in before the first";
            first.final("uh first words in full");
        } else {
            first.final("uh first words in full");
            settle();
            EXPECT_THAT(insertedTexts(), ElementsAre("first words in full"));
            second.final("second words");
        }
        settle();
        EXPECT_THAT(insertedTexts(), ElementsAre("first words in full", "second words"));
        ASSERT_EQ(insertion.inserts.size(), 2u);
        EXPECT_EQ(insertion.inserts[0].element, fieldA);
        EXPECT_EQ(insertion.inserts[1].element, fieldB);
        EXPECT_EQ(service->state(), State::idle());
        scheduler.advance(DictationService::finalTextBound);
        EXPECT_EQ(insertion.inserts.size(), 2u);
    }
    EXPECT_EQ(count("voice_to_text_done"), 6);
}

// An earlier dictation whose recognition fails, or never ends, still leaves what it had heard - also
// when its words came only after its release, or after the next dictation began - and the later
// text it held back follows; its final text, should it come after all, adds nothing.
TEST_F(DictationServiceTest, AnEarlierDictationWhoseRecognitionFailsOrNeverEndsLeavesWhatItHeard) {
    enum class Heard { beforeRelease, afterRelease, afterNextStart };
    struct Case {
        const char* name;
        std::function<void(LiveTranscription::Handlers&)> end;
    };
    const Case cases[] = {
        {"its recognition fails", [](LiveTranscription::Handlers& first) { first.error("engine gone"); }},
        {"it never ends", [this](LiveTranscription::Handlers&) { scheduler.advance(DictationService::finalTextBound); }},
    };
    for (const Case& c : cases) {
      for (const Heard heard : {Heard::beforeRelease, Heard::afterRelease, Heard::afterNextStart}) {
        SCOPED_TRACE(std::string(c.name) + ", heard at moment " + std::to_string(static_cast<int>(heard)));
        insertion.inserts.clear();
        service->startDictation(fieldA, std::nullopt);
        auto first = live.last();
        if (heard == Heard::beforeRelease) first.partial("heard so far");
        settle();
        service->stopDictation();
        if (heard == Heard::afterRelease) first.partial("heard so far");
        settle();
        scheduler.advance(300ms);
        service->startDictation(fieldB, std::nullopt);
        if (heard == Heard::afterNextStart) first.partial("heard so far");
        settle();
        scheduler.advance(2s);
        service->stopDictation();
        live.last().final("next words");
        settle();
        EXPECT_TRUE(insertion.inserts.empty());
        c.end(first);
        settle();
        EXPECT_THAT(insertedTexts(), ElementsAre("heard so far", "next words"));
        ASSERT_EQ(insertion.inserts.size(), 2u);
        EXPECT_EQ(insertion.inserts[0].element, fieldA);
        first.final("heard so far and more");
        settle();
        EXPECT_EQ(insertion.inserts.size(), 2u);
      }
    }
}

// A released dictation whose own recognition fails keeps the words it recognised: they go into its
// target, as an earlier dictation's do.
TEST_F(DictationServiceTest, AReleasedDictationWhoseRecognitionFailsInsertsWhatItHeard) {
    service->startDictation(fieldA, std::nullopt);
    scheduler.advance(2s);
    service->stopDictation();
    live.last().partial("um words after the release");
    live.last().error("engine gone");
    settle();
    ASSERT_THAT(insertedTexts(), ElementsAre("words after the release"));
    EXPECT_EQ(insertion.inserts[0].element, fieldA);
    EXPECT_EQ(service->state(), State::idle());
    EXPECT_EQ(live.starts, 1);
}

// The application quits while a later dictation's final text waits for an earlier one's
// recognition (or its polish): nothing is pasted, both texts are in the history in the order they
// were dictated, each is announced as not inserted and the bubble says so. Results that come after
// the quit add nothing.
TEST_F(DictationServiceTest, AtQuitTextsWaitingInOrderAreKeptInTheHistoryAndAnnouncedNotInserted) {
    struct Case {
        const char* name;
        bool polish;  // the earlier final text has come and is being polished
        bool secondStillListening;
        std::vector<QString> history;  // newest first
    };
    const Case cases[] = {
        {"the later final text waits for the earlier recognition", false, false, {"second words", "first heard"}},
        {"the earlier text is being polished", true, false, {"second words", "first in full"}},
        {"the later dictation is still listening", false, true, {"second heard", "first heard"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeService();  // each case quits its own
        test::TempDir folder;
        UserDefaults historyDefaults(folder / "defaults.json");
        FileStorageService storage(historyDefaults, folder / "Documents");
        DictationHistoryService history(storage, historyDefaults, DictationNotifications::shared());
        QSignalSpy notInserted(&DictationNotifications::shared(), &DictationNotifications::notInserted);
        defaults->setBool("dictationPolish", c.polish);
        server.setReply("/api/dictation/polish", {200, R"({"polished":"Too late."})"});
        server.holdReplies();
        insertion.inserts.clear();
        const std::size_t firstSession = live.sessions.size();

        service->startDictation(fieldA, std::nullopt);
        live.last().partial("um first heard");
        settle();
        service->stopDictation();
        scheduler.advance(300ms);
        service->handleHoldStart();
        settle();
        ASSERT_EQ(live.sessions.size(), firstSession + 2);
        live.last().partial("second heard");
        settle();
        if (c.polish) {
            live.sessions[firstSession].final("first in full");
            settle();
            ASSERT_TRUE(server.waitForRequests(1));
        }
        if (!c.secondStillListening) {
            service->stopDictation();
            live.last().final("second words");
        }
        settle();
        ASSERT_TRUE(insertion.inserts.empty());

        // None of these recognitions answers any more: the quit waits for nothing.
        service->finishBeforeQuit(scheduler.now());
        EXPECT_TRUE(insertion.inserts.empty()) << "a text was pasted at quit";
        ASSERT_EQ(history.entries().size(), c.history.size());
        for (std::size_t i = 0; i < c.history.size(); ++i) EXPECT_EQ(history.entries()[i].text, c.history[i]);
        ASSERT_EQ(notInserted.count(), 2);
        EXPECT_EQ(notInserted[0][0].toString(), c.history[1]);
        EXPECT_EQ(notInserted[1][0].toString(), c.history[0]);
        EXPECT_EQ(service->state(), State::error(DictationService::notInsertedMessage()));

        // Late results of either session, the polish's answer and the bounds change nothing.
        live.sessions[firstSession].final("first in full");
        live.last().final("second words");
        server.releaseReplies();
        test::processEventsUntil([] { return false; }, 300ms);
        scheduler.advance(DictationService::finalTextBound);
        settle();
        EXPECT_TRUE(insertion.inserts.empty());
        EXPECT_EQ(history.entries().size(), c.history.size());
        EXPECT_EQ(notInserted.count(), 2);
    }
}

// A quit shortly after a release (Ctrl+Q, or SIGTERM: the same quit) while the dictation is still
// being recognised, with or without a next hold begun. Whatever the recogniser has by then - the
// final text, when it comes while the quit waits, else its latest partial, whenever that came - is
// in the history and announced as not inserted, in the order of dictation; a dictation with
// nothing is logged and shown as not recognised. Nothing is pasted and nothing starts afterwards.
struct QuitCase {
    const char* name;
    bool nextHold;  // a second hold began after the release and is still held at quit
    enum class Partial { none, beforeRelease, afterRelease, afterNextHold } partialAt;
    // The final texts the recogniser gives once the quit has begun; none: it never answers.
    std::optional<std::string> firstFinal;
    std::optional<std::string> secondFinal;
    std::vector<std::string> history;  // newest first
    bool notRecognised;
};

void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class DictationQuitTable : public DictationServiceTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(DictationQuitTable, EveryReleasedDictationIsKeptOrSaidToBeNotRecognised) {
    const QuitCase& c = GetParam();
    using Partial = QuitCase::Partial;
    test::TempDir folder;
    UserDefaults historyDefaults(folder / "defaults.json");
    FileStorageService storage(historyDefaults, folder / "Documents");
    DictationHistoryService history(storage, historyDefaults, DictationNotifications::shared());
    QSignalSpy notInserted(&DictationNotifications::shared(), &DictationNotifications::notInserted);
    const std::string words = "um move the quarterly review";

    service->startDictation(fieldA, std::nullopt);
    const LiveTranscription::Handlers first = live.last();
    if (c.partialAt == Partial::beforeRelease) first.partial(words);
    settle();
    scheduler.advance(2s);
    service->stopDictation();
    if (c.partialAt == Partial::afterRelease) first.partial(words);
    settle();
    std::optional<LiveTranscription::Handlers> second;
    if (c.nextHold) {
        scheduler.advance(300ms);
        insertion.focused = fieldB;
        service->handleHoldStart();
        settle();
        ASSERT_EQ(live.sessions.size(), 2u);
        second = live.last();
        second->partial("second heard");
        if (c.partialAt == Partial::afterNextHold) first.partial(words);
        settle();
    }
    ASSERT_TRUE(insertion.inserts.empty());
    const int starts = live.starts;

    // The recogniser answers from its own thread while the quit waits; a quit waiting for one that
    // never answers ends at its bound.
    const bool allAnswer = c.firstFinal && (!c.nextHold || c.secondFinal);
    const auto deadline = scheduler.now() + (allAnswer ? test::scaledWait(60s) : 300ms);
    std::jthread recogniser([&c, first, second] {
        std::this_thread::sleep_for(100ms);
        if (c.firstFinal) first.final(*c.firstFinal);
        if (second && c.secondFinal) second->final(*c.secondFinal);
    });
    ::testing::internal::CaptureStdout();
    service->finishBeforeQuit(deadline);
    const std::string log = ::testing::internal::GetCapturedStdout();
    recogniser.join();

    EXPECT_TRUE(insertion.inserts.empty()) << "a text was pasted at quit";
    std::vector<std::string> kept;
    for (const DictationEntry& entry : history.entries()) kept.push_back(entry.text.toStdString());
    EXPECT_EQ(kept, c.history);
    std::vector<std::string> announced;
    for (const QList<QVariant>& signal : notInserted) announced.insert(announced.begin(), signal[0].toString().toStdString());
    EXPECT_EQ(announced, c.history) << "each kept text is announced as not inserted, oldest first";
    EXPECT_EQ(log.find("not recognised") != std::string::npos, c.notRecognised) << log;
    EXPECT_EQ(service->state(), State::error(c.notRecognised ? DictationService::notRecognisedMessage()
                                                             : DictationService::notInsertedMessage()));
    EXPECT_EQ(log.find("quarterly"), std::string::npos) << "the dictated words stay out of the log";

    // After the quit began: no gesture starts anything, no late result is inserted or kept.
    service->handleHoldStart();
    service->handleDoubleTap();
    first.final("late words");
    if (second) second->final("late words");
    settle();
    scheduler.advance(DictationService::finalTextBound);
    EXPECT_EQ(live.starts, starts);
    EXPECT_TRUE(insertion.inserts.empty());
    EXPECT_EQ(history.entries().size(), c.history.size());
}

using P = QuitCase::Partial;
INSTANTIATE_TEST_SUITE_P(
    Cases, DictationQuitTable,
    ::testing::Values(
        QuitCase{"WordsOnlyAsAPartialAfterTheNextHoldBegan", true, P::afterNextHold, std::nullopt, std::nullopt,
                 {"second heard", "move the quarterly review"}, false},
        QuitCase{"BothRecognisedWhileTheQuitWaits", true, P::none, "first words", "second words",
                 {"second words", "first words"}, false},
        QuitCase{"NeitherRecognisedTheNextHoldKeepsItsPartial", true, P::none, std::nullopt, std::nullopt,
                 {"second heard"}, true},
        QuitCase{"SingleReleaseWordsAsAPartialBeforeIt", false, P::beforeRelease, std::nullopt, std::nullopt,
                 {"move the quarterly review"}, false},
        QuitCase{"SingleReleaseWordsAsAPartialAfterIt", false, P::afterRelease, std::nullopt, std::nullopt,
                 {"move the quarterly review"}, false},
        QuitCase{"SingleReleaseRecognisedWhileTheQuitWaits", false, P::none, "move the quarterly review.", std::nullopt,
                 {"move the quarterly review."}, false},
        QuitCase{"SingleReleaseTheFinalTextReplacesThePartial", false, P::afterRelease,
                 "move the quarterly review to Monday", std::nullopt, {"move the quarterly review to Monday"}, false},
        QuitCase{"SingleReleaseNeverRecognised", false, P::none, std::nullopt, std::nullopt, {}, true}),
    [](const ::testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

TEST_F(DictationServiceTest, HoldingFnAgainWhilePolishingInsertsTheCleanedText) {
    defaults->setBool("dictationPolish", true);
    server.setReply("/api/dictation/polish", {200, R"({"polished":"Polished."})"});
    server.holdReplies();
    service->startDictation(fieldA, std::nullopt);
    finishSegment("cleaned words");
    ASSERT_EQ(service->state(), State::polishing());
    service->handleHoldStart();
    settle();
    EXPECT_THAT(insertedTexts(), ElementsAre("cleaned words"));
    EXPECT_EQ(service->state(), State::listening());
    server.releaseReplies();
    ASSERT_TRUE(server.waitForRequests(1));
    test::processEventsUntil([] { return false; }, 300ms);
    EXPECT_THAT(insertedTexts(), ElementsAre("cleaned words"));
}

TEST_F(DictationServiceTest, CheckMonitoringStatusRecordsAccessAndAsksOnlyWhenMissing) {
    service->setup();
    scheduler.advance(2s);  // the check runs only after onboarding
    EXPECT_FALSE(defaults->contains("tandro.ax.granted"));

    defaults->setBool("onboardingComplete", true);
    service->checkMonitoringStatus();
    EXPECT_EQ(defaults->boolValue("tandro.ax.granted"), true);
    EXPECT_EQ(defaults->boolValue("tandro.cgTap.active"), true);
    EXPECT_EQ(insertion.permissionRequests, 0);

    insertion.trusted = false;
    tap.active = false;
    service->checkMonitoringStatus();
    EXPECT_EQ(defaults->boolValue("tandro.ax.granted"), false);
    EXPECT_EQ(defaults->boolValue("tandro.cgTap.active"), false);
    EXPECT_EQ(insertion.permissionRequests, 1);
}

TEST_F(DictationServiceTest, TheDictatedTextStaysOutOfTheConsole) {
    service->startDictation();
    ::testing::internal::CaptureStdout();
    live.last().final("my secret words");
    settle();
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.find("secret"), std::string::npos) << output;
    EXPECT_NE(output.find("[Dictation] handleFinal: 15 bytes"), std::string::npos) << output;
}

struct WordCountCase {
    const char* text;
    std::int64_t words;
};

class WordCountTable : public ::testing::TestWithParam<WordCountCase> {};

TEST_P(WordCountTable, CountsPiecesBetweenSpaces) {
    EXPECT_EQ(DictationService::wordCount(GetParam().text), GetParam().words) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, WordCountTable,
                         ::testing::Values(WordCountCase{"one two", 2}, WordCountCase{"one  two", 2},
                                           WordCountCase{"one\ntwo", 1}, WordCountCase{" one ", 1},
                                           WordCountCase{"", 0}));

}  // namespace
}  // namespace tandro
