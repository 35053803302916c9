#include "dictation/dictation_service.h"

#include "account/analytics_service.h"
#include "dictation/dictation_notifications.h"
#include "dictation/dictation_polish.h"
#include "dictation/filler_removal.h"
#include "dictation/qt_main_scheduler.h"
#include "dictation/text_inserter.h"
#include "dictation/tink_sound.h"
#include "dictation/trigger_key_text.h"
#include "pipeline/transcription_error.h"
#include "platform/audio_capture/audio_capture_error.h"
#include "platform/console/console_log.h"
#include "platform/defaults/user_defaults.h"
#include "platform/key_events/evdev_fn_key_tap.h"
#include "platform/key_events/portal_global_shortcut_source.h"
#include "platform/key_events/qt_key_monitor.h"
#include "platform/key_events/xinput_raw_key_monitor.h"
#include "platform/main_actor/main_actor.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <thread>

namespace tandro {
namespace {

const char* boolText(bool value) {
    return value ? "true" : "false";
}

std::string appText(const std::optional<RunningApplication>& app) {
    return app && !app->bundleIdentifier.empty() ? app->bundleIdentifier : std::string("nil");
}

// Runs `work` on the main thread if the service still exists then. Safe to call
// from any thread.
void hop(QPointer<DictationService> service, std::function<void(DictationService&)> work) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [service, work = std::move(work)] {
            if (service) work(*service);
        },
        Qt::QueuedConnection);
}

bool isWaylandSession() {
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
           (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("DISPLAY"));
}

// Live recognition while none is provided: every start fails as the platform's
// missing recogniser does.
class UnavailableLiveTranscription : public LiveTranscription {
public:
    void startLiveStream(Handlers) override { throw TranscriptionError(TranscriptionError::Code::unavailable); }
    void stopLiveStream() override {}
};

}  // namespace

DictationService::DictationService(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), monitor_(std::move(deps_.monitor)) {
    if (!deps_.scheduler) deps_.scheduler = &QtMainScheduler::shared();
    if (!deps_.defaults) deps_.defaults = &UserDefaults::standard();
    if (!monitor_) monitor_ = std::make_unique<GlobalHotkeyMonitor>(GlobalHotkeyMonitor::Sources{}, *deps_.scheduler);
    if (!deps_.live) {
        static UnavailableLiveTranscription unavailable;
        deps_.live = &unavailable;
    }
    if (!deps_.insertion) deps_.insertion = &TextInserter::shared();
    connect(&DictationNotifications::shared(), &DictationNotifications::notInserted, this,
            [this](const QString&) { handleNotInserted(); });
}

DictationService::~DictationService() {
    *alive_ = false;
    if (pendingRestart_) pendingRestart_->cancel();
    for (auto& [session, earlier] : earlier_) {
        if (earlier.bound) earlier.bound->cancel();
    }
}

DictationService& DictationService::shared(LiveTranscription* live) {
    static DictationService* service = [live] {
        Dependencies deps;
        GlobalHotkeyMonitor::Sources sources;
        sources.eventTap = std::make_unique<EvdevFnKeyTap>();
        // On Wayland X11 clients see no other application's keys: the desktop's shortcut portal
        // stands in for the desktop-wide monitor there.
        if (isWaylandSession()) {
            sources.globalMonitor = std::make_unique<PortalGlobalShortcutSource>();
        } else {
            sources.globalMonitor = std::make_unique<XInputRawKeyMonitor>();
        }
        sources.localMonitor = std::make_unique<QtKeyMonitor>();
        deps.monitor = std::make_unique<GlobalHotkeyMonitor>(std::move(sources), QtMainScheduler::shared());
        deps.live = live;
        deps.insertion = &TextInserter::shared();
        deps.scheduler = &QtMainScheduler::shared();
        deps.defaults = &UserDefaults::standard();
        deps.polish = [](const std::string& text) {
            return polishInBackground(text);
        };
        deps.track = [](const std::string& name, const nlohmann::json& properties) {
            AnalyticsService::shared().track(name, properties);
        };
        deps.playSound = [] { playTink(); };
        // The application's quit calls finishBeforeQuit with the quit's deadline.
        return new DictationService(std::move(deps));
    }();
    return *service;
}

void DictationService::setState(DictationState state) {
    state_ = std::move(state);
    emit stateChanged(state_);
}

void DictationService::setPartialText(std::string text) {
    partialText_ = std::move(text);
    emit partialTextChanged(QString::fromStdString(partialText_));
}

void DictationService::track(const std::string& name, const nlohmann::json& properties) {
    if (deps_.track) deps_.track(name, properties);
}

bool DictationService::polishEnabled() const {
    return deps_.defaults->boolValue(kPolishDefaultsKey).value_or(false);
}

void DictationService::setup() {
    if (setUp_) return;
    setUp_ = true;
    std::weak_ptr<bool> alive = alive_;
    monitor_->onDoubleTap = [this, alive] {
        if (auto lock = alive.lock(); lock && *lock) handleDoubleTap();
    };
    monitor_->onHoldStart = [this, alive] {
        if (auto lock = alive.lock(); lock && *lock) handleHoldStart();
    };
    monitor_->onHoldEnd = [this, alive] {
        if (auto lock = alive.lock(); lock && *lock) handleHoldEnd();
    };
    monitor_->onEscape = [this, alive] {
        if (auto lock = alive.lock(); lock && *lock) handleEscape();
    };
    // The trigger key chosen in the settings, now and whenever the choice changes.
    applyTriggerKey();
    connect(deps_.defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String(kTriggerKeyDefaultsKey)) applyTriggerKey();
    });
    monitor_->installEventTap();
    monitor_->installGlobalMonitor();
    monitor_->installLocalMonitor();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState appState) {
            if (appState == Qt::ApplicationActive) applicationBecameActive();
        });
    }
    deps_.scheduler->after(std::chrono::milliseconds(2000), [this, alive] {
        if (auto lock = alive.lock(); lock && *lock) checkMonitoringStatus();
    });
}

TriggerKey DictationService::triggerKey() const {
    return chosenTriggerKey(*deps_.defaults);
}

std::string DictationService::keySourceStatus() const {
    std::vector<std::string> active;
    if (monitor_->cgTapActive()) active.emplace_back("the keyboard devices");
    if (monitor_->globalMonitorActive()) {
        active.emplace_back(isWaylandSession() ? "the desktop's shortcut portal" : "the X11 key events");
    }
    if (active.empty()) {
        return "No key source works outside Tandro: join the \"input\" group (then log in again), use an X11 "
               "session, or allow Tandro's shortcut in the desktop's settings.";
    }
    std::string sources = active.front();
    for (std::size_t i = 1; i < active.size(); ++i) sources += " and " + active[i];
    std::string status = "The trigger key is read from " + sources + ".";
    if (monitor_->triggerKeyTaken()) {
        status += " " + triggerKeyName(monitor_->triggerKey()) +
                  " is taken by another program, which gets it too while you hold it: choose another key, such "
                  "as Right Ctrl.";
    }
    return status;
}

void DictationService::applyTriggerKey() {
    // A retired choice reads as the default; the stored value is made to say so too.
    replaceRetiredTriggerKey(*deps_.defaults);
    const TriggerKey key = triggerKey();
    if (monitor_->triggerKey() == key && triggerKeyApplied_) return;
    triggerKeyApplied_ = true;
    monitor_->setTriggerKey(key);
    monitor_->installEventTap();
    consoleLog("Dictation", "trigger key: " + triggerKeyName(key));
}

void DictationService::applicationBecameActive() {
    monitor_->installEventTap();
    monitor_->installGlobalMonitor();
    monitor_->installLocalMonitor();
}

std::shared_ptr<DictationService::FocusLookup> DictationService::startFocusLookup() {
    auto lookup = std::make_shared<FocusLookup>();
    QPointer<DictationService> self(this);
    TextInsertion* insertion = deps_.insertion;
    auto work = [self, insertion, lookup] {
        auto element = insertion->focusedElement();
        {
            std::lock_guard lock(lookup->mutex);
            lookup->element = std::move(element);
            lookup->done = true;
        }
        hop(self, [lookup](DictationService& service) { service.focusLookupFinished(lookup); });
    };
    if (deps_.runLookup) {
        deps_.runLookup(std::move(work));
    } else {
        std::thread(std::move(work)).detach();
    }
    return lookup;
}

void DictationService::focusLookupFinished(std::shared_ptr<FocusLookup> lookup) {
    if (pendingFocus_ != lookup) return;  // the session went on without it
    pendingFocus_.reset();
    std::lock_guard lock(lookup->mutex);
    targetElement_ = lookup->element;
}

void DictationService::handleDoubleTap() {
    if (quitting_) return;
    // The focus at the gesture: its lookup starts now, off the main thread (not for a stop).
    const bool starts = state_.is(DictationState::Case::idle) || state_.is(DictationState::Case::error);
    auto lookup = starts ? startFocusLookup() : nullptr;
    auto app = deps_.insertion->frontmostApplication();
    hop(this, [lookup, app](DictationService& self) {
        if (self.deps_.playSound) self.deps_.playSound();
        if (self.state_.is(DictationState::Case::idle) || self.state_.is(DictationState::Case::error)) {
            self.beginSession(nullptr, lookup ? lookup : self.startFocusLookup(), app);
        } else {
            self.stopDictation();
        }
    });
}

void DictationService::handleHoldStart() {
    if (quitting_) return;
    auto lookup = startFocusLookup();
    auto app = deps_.insertion->frontmostApplication();
    hop(this, [lookup, app](DictationService& self) {
        if (self.deps_.playSound) self.deps_.playSound();
        self.beginSession(nullptr, lookup, app);
    });
}

void DictationService::handleHoldEnd() {
    hop(this, [](DictationService& self) {
        if (self.deps_.playSound) self.deps_.playSound();
        self.stopDictation();
    });
}

void DictationService::handleEscape() {
    if (quitting_) return;
    if (!state_.is(DictationState::Case::listening) && !state_.is(DictationState::Case::polishing)) return;
    if (deps_.playSound) deps_.playSound();
    stopDictation();
}

void DictationService::endOpenSession() {
    const std::int64_t session = sessionGeneration_;
    if (!commitOrder_.awaits(session)) return;
    if (state_.is(DictationState::Case::listening)) {
        // The new start ends this recognition: what it has recognised so far is its text.
        const std::string cleaned = removeFillers(heardBy(session));
        setPartialText({});
        settle({session, cleaned, targetElement_, targetApp_});
        return;
    }
    if (state_.is(DictationState::Case::polishing)) {
        std::optional<Polishing> pending = std::move(polishing_);
        polishing_.reset();
        if (pending) {
            settle({session, pending->cleaned, pending->element, pending->app});
        } else {
            settle({session, {}, nullptr, std::nullopt});
        }
        return;
    }
    // Stopped by the user and still being recognised (the watchdog may have shown idle
    // meanwhile): its final text comes later, for its own targets, and goes in before this one's.
    Earlier earlier{targetElement_, targetApp_, false, nullptr};
    std::weak_ptr<bool> alive = alive_;
    earlier.bound = deps_.scheduler->after(finalTextBound, [this, alive, session] {
        auto lock = alive.lock();
        if (!lock || !*lock) return;
        auto found = earlier_.find(session);
        if (found == earlier_.end()) return;
        consoleLog("Dictation", found->second.finalArrived
                                    ? "the polish of an earlier dictation took too long: its final text is kept"
                                    : "an earlier dictation gave no final text in time: what it heard is kept");
        handleEarlierFailure(session);
    });
    earlier_[session] = std::move(earlier);
}

void DictationService::settle(DictationCommitOrder::Commit commit) {
    std::vector<DictationCommitOrder::Commit> due = commitOrder_.settle(std::move(commit));
    std::erase_if(recognitions_, [this](const auto& entry) { return !commitOrder_.awaits(entry.first); });
    for (DictationCommitOrder::Commit& text : due) {
        insertAndCount(text.text, std::move(text.element), std::move(text.app));
    }
}

std::string DictationService::heardBy(std::int64_t session) const {
    const auto found = recognitions_.find(session);
    return found == recognitions_.end() ? std::string() : found->second->words();
}

void DictationService::handleEarlierFinal(std::int64_t session, const std::string& text) {
    auto found = earlier_.find(session);
    if (found == earlier_.end() || found->second.finalArrived) return;
    consoleLog("Dictation", "final text of an earlier dictation: " + std::to_string(text.size()) + " bytes");
    const std::string cleaned = removeFillers(text);
    if (!cleaned.empty() && polishEnabled() && deps_.polish) {
        // Its recognition keeps the final text while the polish runs, should the application quit
        // or the bound pass meanwhile.
        found->second.finalArrived = true;
        deps_.polish(cleaned).then(this, [this, session](std::string polished) {
            auto polishing = earlier_.find(session);
            if (polishing == earlier_.end()) return;
            Earlier earlier = std::move(polishing->second);
            earlier_.erase(polishing);
            if (earlier.bound) earlier.bound->cancel();
            settle({session, polished, std::move(earlier.element), std::move(earlier.app)});
        });
        return;
    }
    Earlier earlier = std::move(found->second);
    earlier_.erase(found);
    if (earlier.bound) earlier.bound->cancel();
    settle({session, cleaned, std::move(earlier.element), std::move(earlier.app)});
}

void DictationService::handleEarlierFailure(std::int64_t session) {
    auto found = earlier_.find(session);
    if (found == earlier_.end()) return;
    Earlier earlier = std::move(found->second);
    earlier_.erase(found);
    if (earlier.bound) earlier.bound->cancel();
    // What it heard until then, also after its release and after the newer session began.
    settle({session, removeFillers(heardBy(session)), std::move(earlier.element), std::move(earlier.app)});
}

void DictationService::finishBeforeQuit(std::chrono::steady_clock::time_point deadline) {
    if (quitting_) return;
    // From here on nothing starts and nothing is inserted; the results still to come are only
    // recorded (the hand-over to the main thread drops them).
    quitting_ = true;
    // Before anything here waits: the keyboard is the user's again at once.
    deps_.insertion->quitBegan();
    pendingFocus_.reset();
    if (pendingRestart_) {
        pendingRestart_->cancel();
        pendingRestart_.reset();
    }
    // The open session's audio ends, so its recognition goes on to its final text.
    if (state_.is(DictationState::Case::listening)) deps_.live->stopLiveStream();

    // Every session whose text is still to come from its recognition is waited for, within the
    // quit's bound. The wait runs no events: the recognition's thread writes what it recognises
    // straight into the session's record.
    const std::vector<std::int64_t> awaited = commitOrder_.awaited();
    auto recognitionOf = [this](std::int64_t session) -> std::shared_ptr<SessionRecognition> {
        if (polishing_ && polishing_->session == session) return nullptr;  // its text is known
        const auto earlier = earlier_.find(session);
        if (earlier != earlier_.end() && earlier->second.finalArrived) return nullptr;
        const auto found = recognitions_.find(session);
        return found == recognitions_.end() ? nullptr : found->second;
    };
    std::vector<std::shared_ptr<SessionRecognition>> running;
    for (const std::int64_t session : awaited) {
        if (auto recognition = recognitionOf(session); recognition && !recognition->ended()) {
            running.push_back(std::move(recognition));
        }
    }
    if (!running.empty()) {
        consoleLog("Dictation", "the application is quitting: waiting for " + std::to_string(running.size()) +
                                    " dictation(s) still being recognised");
        // The deadline is on the scheduler's clock; the recognitions are waited for on the steady one.
        const auto until = std::chrono::steady_clock::now() + (deadline - deps_.scheduler->now());
        for (const auto& recognition : running) recognition->waitUntilEnded(until);
    }

    // What each has now: the cleaned text of a polish, the final text, or the words recognised so
    // far. Settling them all makes every text held in order due, earliest first.
    std::vector<DictationCommitOrder::Commit> left;
    int notRecognised = 0;
    for (const std::int64_t session : awaited) {
        DictationCommitOrder::Commit commit{session, {}, nullptr, std::nullopt};
        if (polishing_ && polishing_->session == session) {
            commit = {session, polishing_->cleaned, polishing_->element, polishing_->app};
        } else {
            if (auto found = earlier_.find(session); found != earlier_.end()) {
                commit = {session, {}, found->second.element, found->second.app};
            } else if (session == sessionGeneration_) {
                commit = {session, {}, targetElement_, targetApp_};
            }
            commit.text = removeFillers(heardBy(session));
            const auto recognition = recognitions_.find(session);
            if (commit.text.empty() && (recognition == recognitions_.end() || !recognition->second->hasFinal())) {
                // No final text and no words: its audio was not recognised before the quit.
                ++notRecognised;
                consoleLog("Dictation", "the application is quitting: a dictation was not recognised in time; "
                                        "its words are lost");
            }
        }
        for (DictationCommitOrder::Commit& due : commitOrder_.settle(std::move(commit))) left.push_back(std::move(due));
    }
    // Nothing of this run goes on: late results are dropped, no restart follows.
    ++sessionGeneration_;
    userStopped_ = true;
    for (auto& [session, earlier] : earlier_) {
        if (earlier.bound) earlier.bound->cancel();
    }
    earlier_.clear();
    recognitions_.clear();
    polishing_.reset();
    if (!left.empty()) {
        consoleLog("Dictation", "the application is quitting: " + std::to_string(left.size()) +
                                    " dictation(s) not inserted yet are kept in the history");
    }
    // No paste now: each text goes into the history and is announced as not inserted.
    auto& notifications = DictationNotifications::shared();
    for (const DictationCommitOrder::Commit& commit : left) {
        emit notifications.committed(QString::fromStdString(commit.text));
        emit notifications.notInserted(QString::fromStdString(commit.text));
    }
    // The pastes already made get what is left of the same deadline for their reads.
    deps_.insertion->finishBeforeQuit(deadline);
    if (left.empty() && notRecognised == 0) return;
    const DictationState shown = DictationState::error(notRecognised > 0 ? notRecognisedMessage() : notInsertedMessage());
    if (state_ != shown) setState(shown);
}

void DictationService::startDictation(std::shared_ptr<AccessibleElement> element,
                                      std::optional<RunningApplication> app) {
    if (quitting_) return;
    std::shared_ptr<FocusLookup> lookup = element ? nullptr : startFocusLookup();
    beginSession(std::move(element), std::move(lookup), std::move(app));
}

void DictationService::beginSession(std::shared_ptr<AccessibleElement> element, std::shared_ptr<FocusLookup> lookup,
                                    std::optional<RunningApplication> app) {
    if (quitting_) return;
    immediateFailures_ = 0;
    endOpenSession();
    if (pendingRestart_) {
        pendingRestart_->cancel();
        pendingRestart_.reset();
    }
    userStopped_ = false;
    setState(DictationState::listening());
    track("fn-transcript-engaged");
    setPartialText({});
    const std::int64_t generation = ++sessionGeneration_;
    commitOrder_.began(generation);
    auto recognition = std::make_shared<SessionRecognition>();
    recognitions_[generation] = recognition;
    targetElement_ = std::move(element);
    targetApp_ = app ? std::move(app) : deps_.insertion->frontmostApplication();
    pendingFocus_ = std::move(lookup);
    if (pendingFocus_) {
        bool done = false;
        {
            std::lock_guard lock(pendingFocus_->mutex);
            done = pendingFocus_->done;
        }
        if (done) {
            focusLookupFinished(pendingFocus_);
        } else {
            // A lookup that does not answer in time is left behind: the session goes on without
            // the element and the late answer is dropped.
            std::weak_ptr<bool> alive = alive_;
            std::weak_ptr<FocusLookup> waited = pendingFocus_;
            deps_.scheduler->after(focusLookupLimit, [this, alive, waited] {
                auto lock = alive.lock();
                if (!lock || !*lock) return;
                if (auto pending = waited.lock(); pending && pending == pendingFocus_) {
                    pendingFocus_.reset();
                    consoleLog("Dictation", "focused element lookup gave no answer in time");
                }
            });
        }
    }
    consoleLog("Dictation", std::string("startDictation: AX=") + boolText(deps_.insertion->isTrusted()) +
                                " targetElement=" + boolText(targetElement_ != nullptr) +
                                " targetApp=" + appText(targetApp_));
    sessionStart_ = deps_.scheduler->now();
    heardSomething_ = false;

    QPointer<DictationService> self(this);
    LiveTranscription::Handlers handlers;
    // Each result is recorded on the recognition's thread first, whichever session is current
    // when it comes and whatever the state, then handed to the main thread.
    handlers.partial = [self, generation, recognition](const std::string& text) {
        recognition->partial(text);
        hop(self, [generation, text](DictationService& service) {
            if (service.quitting_ || service.sessionGeneration_ != generation) return;
            if (!text.empty()) service.heardSomething_ = true;
            if (service.state_.is(DictationState::Case::listening)) service.setPartialText(text);
        });
    };
    handlers.final = [self, generation, recognition](const std::string& text) {
        recognition->final(text);
        hop(self, [generation, text](DictationService& service) {
            if (service.quitting_) return;
            if (service.sessionGeneration_ == generation) {
                service.handleFinal(text);
            } else {
                service.handleEarlierFinal(generation, text);
            }
        });
    };
    handlers.error = [self, generation, recognition](const std::string& message) {
        recognition->failed();
        hop(self, [generation, message](DictationService& service) {
            if (service.quitting_) return;
            if (service.sessionGeneration_ == generation) {
                service.handleFailure(message);
            } else {
                service.handleEarlierFailure(generation);
            }
        });
    };
    try {
        deps_.live->startLiveStream(std::move(handlers));
    } catch (const murmelo::AudioCaptureError& error) {
        const std::string message = noMicrophoneMessage(error.what());
        consoleLog("Dictation", "startDictation failed: " + message);
        settle({generation, {}, nullptr, std::nullopt});
        setState(DictationState::error(message));
    } catch (const std::exception& error) {
        consoleLog("Dictation", std::string("startDictation failed: ") + error.what());
        settle({generation, {}, nullptr, std::nullopt});
        setState(DictationState::error(error.what()));
    }
}

void DictationService::continueRun() {
    // The service's own restart: a new session into whatever has the focus
    // now; the run's failure count goes on.
    const int failures = immediateFailures_;
    startDictation(nullptr, std::nullopt);
    immediateFailures_ = failures;
}

void DictationService::stopDictation() {
    if (quitting_) return;
    if (state_.is(DictationState::Case::idle) || state_.is(DictationState::Case::error)) {
        // A stop during the back-off before a restart: the run ends here.
        if (pendingRestart_) {
            pendingRestart_->cancel();
            pendingRestart_.reset();
            userStopped_ = true;
            track("fn-transcript-disengaged");
            setState(DictationState::idle());
        }
        return;
    }
    track("fn-transcript-disengaged");
    userStopped_ = true;
    if (pendingRestart_) {
        pendingRestart_->cancel();
        pendingRestart_.reset();
    }
    if (state_.is(DictationState::Case::polishing)) {
        // The polish's result will be dropped; the cleaned text goes in now.
        ++sessionGeneration_;
        std::optional<Polishing> pending = std::move(polishing_);
        polishing_.reset();
        if (pending) settle({pending->session, pending->cleaned, pending->element, pending->app});
        setState(DictationState::idle());
        return;
    }
    setState(DictationState::processing());
    deps_.live->stopLiveStream();
    std::weak_ptr<bool> alive = alive_;
    deps_.scheduler->after(processingWatchdog, [this, alive] {
        auto lock = alive.lock();
        if (!lock || !*lock) return;
        if (state_.is(DictationState::Case::processing)) setState(DictationState::idle());
    });
}

void DictationService::handleFinal(const std::string& text) {
    pendingFocus_.reset();  // an answer after the final text comes too late for it
    auto element = std::move(targetElement_);
    auto app = std::move(targetApp_);
    targetElement_.reset();
    targetApp_.reset();
    // Only the length: what the user dictated stays out of the logs.
    consoleLog("Dictation", "handleFinal: " + std::to_string(text.size()) + " bytes AX=" +
                                boolText(deps_.insertion->isTrusted()) + " hasTarget=" + boolText(element != nullptr) +
                                " targetApp=" + appText(app));
    setPartialText({});
    const std::int64_t session = sessionGeneration_;
    const std::string cleaned = removeFillers(text);
    if (cleaned.empty()) {
        settle({session, {}, nullptr, std::nullopt});
        if (userStopped_) {
            setState(DictationState::idle());
            return;
        }
        const bool immediate = !heardSomething_ && deps_.scheduler->now() - sessionStart_ < immediateFailureWindow;
        if (immediate) {
            handleFailure({});
        } else {
            immediateFailures_ = 0;
            continueRun();
        }
        return;
    }
    immediateFailures_ = 0;
    if (polishEnabled() && deps_.polish) {
        setState(DictationState::polishing());
        polishing_ = Polishing{session, cleaned, element, app};
        deps_.polish(cleaned).then(this, [this, session](std::string polished) {
            if (sessionGeneration_ != session || !polishing_) return;
            Polishing pending = std::move(*polishing_);
            polishing_.reset();
            commit(session, polished, pending.element, pending.app);
        });
        return;
    }
    commit(session, cleaned, element, app);
}

void DictationService::handleFailure(const std::string& message) {
    // What it recognised before the failure goes in as an earlier session's would.
    settle({sessionGeneration_, removeFillers(heardBy(sessionGeneration_)), targetElement_, targetApp_});
    pendingFocus_.reset();
    targetElement_.reset();
    targetApp_.reset();
    setPartialText({});
    if (!message.empty()) consoleLog("Dictation", "recognition failed: " + message);
    const std::string shown = message.empty()
                                  ? TranscriptionError::description(TranscriptionError::Code::unavailable).toStdString()
                                  : recognitionFailedMessage(message);
    if (userStopped_) {
        setState(DictationState::idle());
        return;
    }
    const bool immediate = !heardSomething_ && deps_.scheduler->now() - sessionStart_ < immediateFailureWindow;
    if (!immediate) {
        immediateFailures_ = 0;
        continueRun();
        return;
    }
    ++immediateFailures_;
    // The failed session's microphone closes now: neither the wait before the next try nor the
    // error state keeps it open, and neither shows "listening".
    deps_.live->stopLiveStream();
    setState(DictationState::error(shown));
    if (immediateFailures_ >= maxImmediateFailures) {
        immediateFailures_ = 0;
        return;
    }
    // Wait before the next try, longer each time, so a recogniser that fails at
    // once does not spin.
    const auto delay = restartBackoff * (1 << (immediateFailures_ - 1));
    const std::int64_t generation = sessionGeneration_;
    std::weak_ptr<bool> alive = alive_;
    pendingRestart_ = deps_.scheduler->after(delay, [this, alive, generation] {
        auto lock = alive.lock();
        if (!lock || !*lock) return;
        pendingRestart_.reset();
        if (sessionGeneration_ != generation || userStopped_ || !state_.is(DictationState::Case::error)) return;
        continueRun();
    });
}

void DictationService::insertAndCount(const std::string& text, std::shared_ptr<AccessibleElement> element,
                                      std::optional<RunningApplication> app) {
    deps_.insertion->insertText(text, std::move(element), std::move(app));
    track("voice_to_text_done", {{"word_count", wordCount(text)}});
}

void DictationService::commit(std::int64_t session, const std::string& text,
                              std::shared_ptr<AccessibleElement> element, std::optional<RunningApplication> app) {
    // In now, or once the sessions begun before it have given their texts.
    settle({session, text, std::move(element), std::move(app)});
    if (userStopped_) {
        // A text that went nowhere was announced during the insertion, and stays shown.
        if (!state_.is(DictationState::Case::error)) setState(DictationState::idle());
    } else {
        continueRun();
    }
}

void DictationService::checkMonitoringStatus() {
    if (deps_.defaults->boolValue("onboardingComplete") != true) return;
    const bool trusted = deps_.insertion->isTrusted();
    deps_.defaults->setBool("tandro.ax.granted", trusted);
    deps_.defaults->setBool("tandro.cgTap.active", monitor_->cgTapActive());
    consoleLog("Dictation", std::string("checkMonitoringStatus: AX=") + boolText(trusted) +
                                " bundlePath=" + QCoreApplication::applicationDirPath().toStdString());
    if (!trusted) deps_.insertion->requestAccessibilityPermission();
}

void DictationService::handleNotInserted() {
    // A run that goes on keeps listening (the text is in the history); otherwise the bubble says
    // where the text went.
    if (state_.is(DictationState::Case::listening)) return;
    setState(DictationState::error(notInsertedMessage()));
}

std::string DictationService::notInsertedMessage() {
    return "The text could not be inserted here; it is in the dictation history.";
}

std::string DictationService::notRecognisedMessage() {
    return "A dictation was not recognised before Tandro quit; its words are lost.";
}

std::string DictationService::noMicrophoneMessage(const std::string& cause) {
    return "No microphone: " + cause;
}

std::string DictationService::recognitionFailedMessage(const std::string& cause) {
    return "Recognition failed: " + cause;
}

std::int64_t DictationService::wordCount(const std::string& text) {
    std::int64_t count = 0;
    bool inWord = false;
    for (char c : text) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

}  // namespace tandro
