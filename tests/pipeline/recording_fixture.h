#pragma once

#include "core/audio_level_monitor.h"
#include "core/duration_monitor.h"
#include "core/file_storage_service.h"
#include "core/meeting_library.h"
#include "pipeline/recording_engine.h"
#include "pipeline/speech_engine.h"
#include "pipeline/summarization_service.h"
#include "pipeline/timer_scheduler.h"
#include "pipeline/transcription_service.h"
#include "platform/audio_recording/audio_file_info.h"
#include "platform/audio_recording/manual_capture_source.h"
#include "platform/audio_recording/port_audio_capture_source.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"
#include "platform/main_actor/main_actor.h"
#include "platform/speech_recognition/speech_recognizer.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

namespace tandro::test {

// Timers whose time the test moves forward. Time is counted in whole
// nanoseconds so that 3 s of 10 ms steps land exactly on the chunk tick.
class ManualTimerScheduler : public TimerScheduler {
public:
    std::unique_ptr<RepeatingTimer> scheduleRepeating(Interval interval, std::function<void()> tick) override {
        auto entry = std::make_shared<Entry>();
        entry->interval = std::llround(interval.count() * 1e9);
        entry->next = now_ + entry->interval;
        entry->tick = std::move(tick);
        entries_.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    // Fires every tick due up to `seconds` from now, in time order.
    void advance(double seconds) {
        const std::int64_t target = now_ + std::llround(seconds * 1e9);
        while (true) {
            std::shared_ptr<Entry> due;
            for (const auto& entry : entries_) {
                if (entry->valid && entry->next <= target && (!due || entry->next < due->next)) due = entry;
            }
            if (!due) break;
            now_ = due->next;
            due->next += due->interval;
            due->tick();
        }
        now_ = target;
    }

    // Holds the main loop for `seconds`: no tick runs meanwhile. Every timer
    // that missed ticks fires once, late, at the next `advance`, and keeps its
    // rhythm from then on; the missed ticks are dropped, as a QTimer drops them.
    void hold(double seconds) {
        now_ += std::llround(seconds * 1e9);
        for (const auto& entry : entries_) {
            if (entry->next <= now_) entry->next = now_;
        }
    }

    Clock::time_point now() const override { return Clock::time_point(std::chrono::nanoseconds(now_)); }
    int liveTimers() const {
        int count = 0;
        for (const auto& entry : entries_) count += entry->valid ? 1 : 0;
        return count;
    }

private:
    struct Entry {
        std::int64_t interval = 0;
        std::int64_t next = 0;
        std::function<void()> tick;
        bool valid = true;
    };
    struct Handle : RepeatingTimer {
        explicit Handle(std::shared_ptr<Entry> entry) : entry(std::move(entry)) {}
        ~Handle() override { entry->valid = false; }
        void invalidate() override { entry->valid = false; }
        bool isValid() const override { return entry->valid; }
        std::shared_ptr<Entry> entry;
    };

    std::int64_t now_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
};

// An engine that really reads each chunk (so an unfinished file fails) and
// answers one segment naming the chunk and its length, wrapped in the markup a
// decoder leaves around text.
class FakeSpeechEngine : public SpeechEngine {
public:
    std::vector<std::shared_ptr<murmelo::TranscriptionResult>> transcribeFile(const std::string& path, std::stop_token) override {
        const std::string name = std::filesystem::path(path).stem().string();
        std::shared_future<void> gate;
        {
            std::lock_guard lock(mutex);
            ++calls[name];
            if (gates.count(name)) gate = gates[name];
        }
        if (gate.valid()) gate.wait();
        const AudioFileInfo info = AudioFileInfo::decode(path);
        murmelo::TranscriptionSegment segment;
        segment.start = 0.25f;
        segment.text = "<|startoftranscript|><|0.00|> " + name + " lasting " +
                       std::to_string(std::lround(info.decodedSeconds() * 10.0)) + " tenths<|2.00|>\n";
        return {std::make_shared<murmelo::TranscriptionResult>("", std::vector{segment})};
    }

    int callsFor(const std::string& name) {
        std::lock_guard lock(mutex);
        return calls[name];
    }

    std::mutex mutex;
    std::map<std::string, int> calls;
    std::map<std::string, std::shared_future<void>> gates;  // held until set
};

// One test's world: a storage root in a temporary folder, a library, a
// transcription service with the fake engine, simulated timers, a fed
// microphone and a notes step that records what it was given.
class RecordingWorld {
public:
    struct NotesCall {
        Meeting meeting;
        QString transcript;
    };

    RecordingWorld() {
        qtApp();
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json");
        storage = std::make_unique<FileStorageService>(*defaults, dir / "Documents");
        library = std::make_unique<MeetingLibrary>(*storage);
        speechEngine = std::make_shared<FakeSpeechEngine>();
        transcription = std::make_unique<TranscriptionService>(TranscriptionService::Dependencies{
            [engine = speechEngine](const std::string&) -> std::shared_ptr<SpeechEngine> { return engine; },
            defaults.get(), &SpeechRecognizer::shared()});
        makeEngine();
    }

    ~RecordingWorld() {
        if (engine) processEventsUntil([this] { return !engine->isFinalizing(); }, std::chrono::seconds(20));
        engine.reset();
        // As the application's quit does: the process's exit unloads the sound libraries, which a
        // microphone still opening or closing on its thread is using.
        PortAudioCaptureSource::waitForDevicesClosed(std::chrono::steady_clock::now() +
                                                     scaledWait(std::chrono::seconds(60)));
        waitForPool(workerPool());  // chunk tasks and preloads use the services below
        library->waitForPendingSaves();
    }

    void makeEngine() {
        RecordingEngine::Dependencies deps;
        deps.storage = storage.get();
        deps.library = library.get();
        deps.transcription = transcription.get();
        deps.timers = scheduler ? scheduler : &timers;
        deps.makeCaptureSource = [this]() -> std::shared_ptr<AudioCaptureSource> {
            return makeCaptureSource ? makeCaptureSource() : microphone;
        };
        deps.summarize = [this](const Meeting& meeting, const QString& transcript) {
            {
                std::lock_guard lock(notesMutex);
                notesCalls.push_back({meeting, transcript});
            }
            setStatusOnMain(meeting, MeetingStatus::summarizing);
            setStatusOnMain(meeting, MeetingStatus::ready);
        };
        deps.trackRecordingCompleted = [this](std::int64_t seconds, std::int64_t words) {
            recordedReports.emplace_back(seconds, words);
        };
        deps.freeBytes = [this](const std::filesystem::path& root) -> std::optional<std::int64_t> {
            askedRoot = root;
            return freeBytes;
        };
        deps.captureClock = [this] { return captureClock ? captureClock() : simulatedSeconds(); };
        deps.durationMonitor = &durationMonitor;
        deps.levelMonitor = &levelMonitor;
        deps.files = files;
        engine = std::make_unique<RecordingEngine>(std::move(deps));
    }

    // A notes step through the real summarisation service with the backend and
    // the vendor unreachable, so every meeting ends with the local notes.
    std::function<void(const Meeting&, const QString&)> offlineNotes(HttpClient& http) {
        return [this, &http](const Meeting& meeting, const QString& transcript) {
            SummarizationService::Environment env;
            env.http = &http;
            env.defaults = defaults.get();
            env.library = library.get();
            env.backendRoot = "http://127.0.0.1:1";
            env.vendorRoot = "http://127.0.0.1:1";
            SummarizationService::summarize(meeting, transcript, env);
        };
    }

    // Now on the timers' simulated clock, in seconds: the capture times of the fed microphone.
    double simulatedSeconds() const {
        const TimerScheduler& clock = scheduler ? *scheduler : static_cast<const TimerScheduler&>(timers);
        return std::chrono::duration<double>(clock.now().time_since_epoch()).count();
    }

    // Lets `seconds` of simulated time pass in 10 ms steps, the microphone
    // delivering a tone of `amplitude` before each step, captured in that step.
    void run(double seconds, float amplitude = 0.5f) {
        const int steps = static_cast<int>(std::lround(seconds * 100.0));
        for (int step = 0; step < steps; ++step) {
            feedTone(0.01, amplitude);
            timers.advance(0.01);
        }
    }

    // Holds the main loop for `seconds` while the microphone goes on delivering
    // (see ManualTimerScheduler::hold): the next `run` gets the late ticks. The
    // sound is captured during the hold, from now on.
    void hold(double seconds, float amplitude = 0.5f) {
        feedTone(seconds, amplitude);
        timers.hold(seconds);
    }

    bool waitForFinalizing() {
        // A generous limit: the on-device engine is slow in unoptimised builds.
        return processEventsUntil([this] { return !engine->isFinalizing(); }, std::chrono::seconds(180));
    }

    std::optional<Meeting> libraryEntry(const QUuid& id) const {
        for (const Meeting& meeting : library->meetings()) {
            if (meeting.id == id) return meeting;
        }
        return std::nullopt;
    }

    std::vector<NotesCall> notes() {
        std::lock_guard lock(notesMutex);
        return notesCalls;
    }

    TempDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<FileStorageService> storage;
    std::unique_ptr<MeetingLibrary> library;
    std::shared_ptr<FakeSpeechEngine> speechEngine;
    std::unique_ptr<TranscriptionService> transcription;
    ManualTimerScheduler timers;
    // Other timers than `timers` for the engines made after it is set.
    TimerScheduler* scheduler = nullptr;
    // The file calls the engine makes; the system's when not set.
    FileOperations* files = nullptr;
    std::shared_ptr<ManualCaptureSource> microphone = std::make_shared<ManualCaptureSource>();
    // Another microphone than the fed one, when set.
    std::function<std::shared_ptr<AudioCaptureSource>()> makeCaptureSource;
    // The clock the capture source stamps on, when it is not the simulated one the fed microphone
    // is stamped on (a real device's: the steady clock).
    std::function<double()> captureClock;
    DurationMonitor durationMonitor;
    AudioLevelMonitor levelMonitor;
    std::optional<std::int64_t> freeBytes = std::int64_t{50'000'000'000};
    std::filesystem::path askedRoot;
    std::vector<std::pair<std::int64_t, std::int64_t>> recordedReports;
    std::unique_ptr<RecordingEngine> engine;
    std::int64_t phase = 0;

private:
    // `seconds` of a 440 Hz tone in 10 ms pieces, captured from now on (after what was fed before).
    void feedTone(double seconds, float amplitude) {
        const int steps = static_cast<int>(std::lround(seconds * 100.0));
        std::vector<float> piece(480);
        double capturedAt = std::max(fedUntil_, simulatedSeconds());
        for (int step = 0; step < steps; ++step) {
            for (std::size_t i = 0; i < piece.size(); ++i) {
                piece[i] = amplitude * float(std::sin(2.0 * std::numbers::pi * 440.0 * double(phase++) / 48000.0));
            }
            microphone->feed(piece.data(), piece.size(), capturedAt);
            capturedAt += double(piece.size()) / 48000.0;
        }
        fedUntil_ = capturedAt;
    }

    void setStatusOnMain(const Meeting& meeting, MeetingStatus status) {
        runOnMainAndWait([&] {
            Meeting updated = meeting;
            if (auto current = libraryEntry(meeting.id)) updated = *current;
            updated.status = status;
            library->updateMeeting(updated);
        });
    }

    std::mutex notesMutex;
    std::vector<NotesCall> notesCalls;
    double fedUntil_ = 0.0;  // the capture time just after the microphone's last sample fed
};

}  // namespace tandro::test
