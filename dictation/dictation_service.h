#pragma once

#include "dictation/dictation_commit_order.h"
#include "dictation/dictation_state.h"
#include "dictation/global_hotkey_monitor.h"
#include "dictation/live_transcription.h"
#include "dictation/main_scheduler.h"
#include "dictation/session_recognition.h"
#include "dictation/text_insertion.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tandro {

class UserDefaults;

// The controller of system-wide dictation. It turns the fn gestures into
// dictation sessions on the live recognition stream, cleans (and, when the user
// asked for it, polishes) each final text, inserts it into the element that had
// the focus when the session began, and starts the next session at once until
// the user stops. Observers follow `state` and `partialText` through the change
// signals. Main thread only; recognition handlers hop to it.
class DictationService : public QObject {
    Q_OBJECT

public:
    // The user-defaults switch that sends the cleaned text to the polish
    // service before it is inserted (off when absent).
    static constexpr char kPolishDefaultsKey[] = "dictationPolish";
    // A run that fails this many times in a row right after starting ends in
    // the error state instead of restarting.
    static constexpr int maxImmediateFailures = 3;
    // A failure this soon after the session started, with nothing heard,
    // counts as immediate.
    static constexpr std::chrono::milliseconds immediateFailureWindow{1000};
    // First wait before restarting after an immediate failure; doubles each time. The state
    // shows the failure meanwhile, with the microphone closed.
    static constexpr std::chrono::milliseconds restartBackoff{500};
    // Time after a stop before the state returns to idle without a final text.
    static constexpr std::chrono::milliseconds processingWatchdog{600};
    // The longest a session waits for the focused element; it goes on without one after that
    // (the text is then pasted into the frontmost application).
    static constexpr std::chrono::milliseconds focusLookupLimit{1500};
    // The longest an ended session's recognition may take to give its final text once a newer
    // session has begun; after that what it had heard is committed, so the later texts it holds
    // back are not held for ever.
    static constexpr std::chrono::milliseconds finalTextBound{60000};

    struct Dependencies {
        std::unique_ptr<GlobalHotkeyMonitor> monitor;
        LiveTranscription* live = nullptr;
        TextInsertion* insertion = nullptr;
        MainScheduler* scheduler = nullptr;
        UserDefaults* defaults = nullptr;
        // Polishes a cleaned text without blocking the main thread.
        std::function<QFuture<std::string>(const std::string&)> polish;
        // Reports a usage event.
        std::function<void(const std::string& name, const nlohmann::json& properties)> track;
        // Plays the gesture sound.
        std::function<void()> playSound;
        // Runs a focused-element lookup away from the main thread (the accessibility tree may be
        // large or answer slowly); a thread of its own per lookup when not set.
        std::function<void(std::function<void()>)> runLookup;
    };

    explicit DictationService(Dependencies dependencies, QObject* parent = nullptr);
    ~DictationService() override;

    // The application's service on the real monitor, recogniser and inserter.
    // `live` is the transcription service's live stream, taken on the first
    // call only; without one every start ends in the error state.
    static DictationService& shared(LiveTranscription* live = nullptr);

    const DictationState& state() const { return state_; }
    const std::string& partialText() const { return partialText_; }
    GlobalHotkeyMonitor& hotkeyMonitor() { return *monitor_; }
    std::int64_t sessionGeneration() const { return sessionGeneration_; }
    bool userStopped() const { return userStopped_; }

    // Wires the monitor, installs its sources (again each time the application
    // becomes active) and checks the monitoring status 2 s later.
    void setup();
    // Starts a session into the given targets (the focused element, looked up off the main
    // thread, and the frontmost application when none).
    void startDictation(std::shared_ptr<AccessibleElement> element = nullptr,
                        std::optional<RunningApplication> app = std::nullopt);
    // The user's stop.
    void stopDictation();
    // The current session's final text.
    void handleFinal(const std::string& text);
    // Records access and tap state in the user defaults; asks for access when
    // it is missing.
    void checkMonitoringStatus();
    // The quit has begun: from now on nothing starts (no session, no restart) and nothing is
    // inserted, and the inserter lets go of the keyboard at once. The open session's audio ends,
    // and the recognitions still running are waited for until `deadline` (the quit's one
    // deadline, on the scheduler's clock) at most, without running events. Then every dictation not inserted
    // yet - a text held back for an earlier session's recognition, an earlier session still
    // being recognised or polished, the open session - goes into the history with its final
    // text, or the words recognised so far when none came, and is announced as not inserted,
    // in the order the sessions began. A dictation with no words by then is logged and shown
    // as not recognised. Then the inserter's pastes already made get their reads within what is
    // left of the same deadline. Results that come later are dropped. Once per process; later
    // calls do nothing.
    void finishBeforeQuit(std::chrono::steady_clock::time_point deadline);

    // The trigger key chosen in the user defaults (Right Ctrl unless another is stored).
    TriggerKey triggerKey() const;
    // A sentence for the Dictation pane: which sources report the trigger key outside this
    // application, or, when none does, what the user can do about it.
    std::string keySourceStatus() const;

    // Installs the monitor's sources again: a tap that stopped is made anew, a
    // working one and the monitors already added are left alone. Runs each time
    // the application becomes active.
    void applicationBecameActive();

    // The fn gestures (the monitor's callbacks).
    void handleDoubleTap();
    void handleHoldStart();
    void handleHoldEnd();
    // Escape stops a session that is listening or polishing; otherwise it does nothing (a key
    // reported by several sources stops once).
    void handleEscape();

    // The error state's messages, naming the cause: the microphone could not be opened, or the
    // recognition failed (the engine could not load or transcribe).
    static std::string noMicrophoneMessage(const std::string& cause);
    static std::string recognitionFailedMessage(const std::string& cause);
    // The error state's message when a committed text could not be inserted anywhere.
    static std::string notInsertedMessage();
    // The error state's message when a dictation had no words yet at quit.
    static std::string notRecognisedMessage();
    // A committed text went nowhere: shown as an error unless a run goes on listening.
    void handleNotInserted();

    // The word count of the usage event: pieces between space characters.
    static std::int64_t wordCount(const std::string& text);

signals:
    void stateChanged(const tandro::DictationState& state);
    void partialTextChanged(const QString& text);

private:
    // One focused-element lookup: filled in on the lookup's thread, read on the main thread.
    struct FocusLookup {
        std::mutex mutex;
        bool done = false;
        std::shared_ptr<AccessibleElement> element;
    };

    std::shared_ptr<FocusLookup> startFocusLookup();
    void focusLookupFinished(std::shared_ptr<FocusLookup> lookup);
    void beginSession(std::shared_ptr<AccessibleElement> element, std::shared_ptr<FocusLookup> lookup,
                      std::optional<RunningApplication> app);

    struct Polishing {
        std::int64_t session = 0;
        std::string cleaned;
        std::shared_ptr<AccessibleElement> element;
        std::optional<RunningApplication> app;
    };

    void setState(DictationState state);
    void applyTriggerKey();
    void setPartialText(std::string text);
    void handleFailure(const std::string& message);
    void commit(std::int64_t session, const std::string& text, std::shared_ptr<AccessibleElement> element,
                std::optional<RunningApplication> app);
    void insertAndCount(const std::string& text, std::shared_ptr<AccessibleElement> element,
                        std::optional<RunningApplication> app);
    void continueRun();
    // A new session begins while the current one has not committed its text: a listening one
    // commits what it has heard (its recognition ends with the new start), a polishing one its
    // cleaned text; one whose recognition still finishes goes on in the background.
    void endOpenSession();
    // The session's text is known (empty: none): inserts every text now due, in session order.
    void settle(DictationCommitOrder::Commit commit);
    // What the session's recognition has recognised so far (its final text once that came).
    std::string heardBy(std::int64_t session) const;
    // The final text or failure of a session that ended when a newer one began.
    void handleEarlierFinal(std::int64_t session, const std::string& text);
    void handleEarlierFailure(std::int64_t session);
    void track(const std::string& name, const nlohmann::json& properties = nlohmann::json::object());
    bool polishEnabled() const;

    Dependencies deps_;
    std::unique_ptr<GlobalHotkeyMonitor> monitor_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    DictationState state_ = DictationState::idle();
    std::string partialText_;
    bool userStopped_ = false;
    std::int64_t sessionGeneration_ = 0;
    std::shared_ptr<AccessibleElement> targetElement_;
    std::optional<RunningApplication> targetApp_;
    bool setUp_ = false;
    bool triggerKeyApplied_ = false;
    // The application is quitting: nothing starts and nothing is inserted any more.
    bool quitting_ = false;

    // The session's start and whether it has heard anything: a failure that
    // comes quickly with nothing heard means the recogniser cannot run.
    MainScheduler::Clock::time_point sessionStart_{};
    bool heardSomething_ = false;
    int immediateFailures_ = 0;
    std::shared_ptr<ScheduledWork> pendingRestart_;
    std::optional<Polishing> polishing_;
    // The lookup whose element the open session still waits for.
    std::shared_ptr<FocusLookup> pendingFocus_;
    // Texts go in in the order their sessions began.
    DictationCommitOrder commitOrder_;
    // Sessions whose recognition still finishes after a newer session began: their targets.
    struct Earlier {
        std::shared_ptr<AccessibleElement> element;
        std::optional<RunningApplication> app;
        // Its final text came and is being polished.
        bool finalArrived = false;
        std::shared_ptr<ScheduledWork> bound;
    };
    std::map<std::int64_t, Earlier> earlier_;
    // What the recognition of each session whose text is still awaited has reported, written on
    // the recognition's thread: the words heard so far whatever the state, also after the release
    // and after a newer session began.
    std::map<std::int64_t, std::shared_ptr<SessionRecognition>> recognitions_;
};

}  // namespace tandro
