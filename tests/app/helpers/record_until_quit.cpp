// A recording that ends with the application's quit, for the quit tests:
//   tandro_record_until_quit <folder> <latency seconds> [<model folder>]
// It records a meeting into a storage root in <folder> from a microphone stand-in whose sound
// system holds <latency> seconds: each 10 ms of sound arrives that long after it was heard, and the
// device says so. It prints "recording" once sound arrives and "heard 1" once the microphone has
// heard a second. It quits the way the application does, on SIGTERM, SIGINT or SIGHUP (the
// application's signal handling) or on a line "quit" on its standard input (as Ctrl+Q does),
// printing "quitting", the recording engine saving the recording at quit; it then prints
// "heard <asked> <saving>": how much sound the microphone had heard, in seconds, when the quit was
// asked for and when the quit path began saving the recording (later on a busy machine).
// With a model folder, each closed chunk is transcribed with that model, as the application does,
// and it prints "transcribing" when the first chunk's transcription begins. Its quit ends the
// process the application's way: the engine's work ends first (QuitTeardown), then the objects
// the transcriptions read go.
#include "app/quit_deadline.h"
#include "app/quit_signals.h"
#include "app/quit_teardown.h"
#include "core/file_storage_service.h"
#include "pipeline/murmelo_speech_engine.h"
#include "pipeline/recording_engine.h"
#include "pipeline/transcription_service.h"
#include "platform/audio_recording/capture_device.h"
#include "platform/audio_recording/port_audio_capture_source.h"
#include "platform/defaults/user_defaults.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// What the microphone stand-in shares with the program.
struct Microphone {
    double latency = 0.0;
    std::atomic<bool> opened{false};
    std::atomic<long> blocksRead{0};
    Clock::time_point start;

    double heard() const { return opened ? std::chrono::duration<double>(Clock::now() - start).count() : 0.0; }
};

// Hears from the moment it opens; a read returns each 10 ms of sound `latency` after its end.
class LaggingDevice : public tandro::CaptureDevice {
public:
    explicit LaggingDevice(std::shared_ptr<Microphone> microphone) : microphone_(std::move(microphone)) {}
    bool open(std::string&) override {
        microphone_->start = Clock::now();
        microphone_->opened = true;
        return true;
    }
    bool read(float* buffer, unsigned long frames, std::string&) override {
        const double rate = tandro::PortAudioCaptureSource::kSampleRate;
        const double heardUntil = double(taken_ + frames) / rate;
        std::this_thread::sleep_until(microphone_->start + std::chrono::duration_cast<Clock::duration>(
                                                               std::chrono::duration<double>(heardUntil + microphone_->latency)));
        for (unsigned long i = 0; i < frames; ++i) {
            buffer[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 440.0 * double(taken_ + i) / rate));
        }
        taken_ += frames;
        ++microphone_->blocksRead;
        return true;
    }
    double latencySeconds() const override { return microphone_->latency; }
    void close() override {}

private:
    std::shared_ptr<Microphone> microphone_;
    long taken_ = 0;
};

// The engine of a model folder, saying when its first transcription begins.
class AnnouncingEngine : public tandro::SpeechEngine {
public:
    explicit AnnouncingEngine(std::shared_ptr<tandro::SpeechEngine> engine) : engine_(std::move(engine)) {}
    std::vector<std::shared_ptr<murmelo::TranscriptionResult>> transcribeFile(const std::string& audioPath,
                                                                              std::stop_token stop) override {
        if (!announced_.exchange(true)) {
            std::printf("transcribing\n");
            std::fflush(stdout);
        }
        return engine_->transcribeFile(audioPath, std::move(stop));
    }

private:
    std::shared_ptr<tandro::SpeechEngine> engine_;
    std::atomic<bool> announced_{false};
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    const std::filesystem::path folder = argv[1];
    auto microphone = std::make_shared<Microphone>();
    microphone->latency = std::stod(argv[2]);

    tandro::UserDefaults defaults(folder / "defaults.json");
    tandro::FileStorageService storage(defaults, folder / "Documents");
    tandro::RecordingEngine::Dependencies deps;
    deps.storage = &storage;
    deps.makeCaptureSource = [microphone] {
        return std::make_shared<tandro::PortAudioCaptureSource>(
            [microphone] { return std::make_unique<LaggingDevice>(microphone); });
    };
    deps.freeBytes = [](const std::filesystem::path&) -> std::optional<std::int64_t> { return 1'000'000'000'000; };
    std::unique_ptr<tandro::TranscriptionService> transcription;
    if (argc > 3) {
        tandro::TranscriptionService::Dependencies services;
        services.loadEngine = [model = std::filesystem::path(argv[3])](const std::string&) {
            return std::make_shared<AnnouncingEngine>(tandro::MurmeloSpeechEngine::loadFolder(model));
        };
        services.defaults = &defaults;
        services.isModelOnDisk = [](tandro::WhisperModelType) { return true; };
        transcription = std::make_unique<tandro::TranscriptionService>(std::move(services));
        // Loaded before the recording starts, so the first chunk finds it.
        transcription->pipeline(transcription->chosenModel());
        deps.transcription = transcription.get();
    }
    tandro::RecordingEngine engine(std::move(deps));

    double heardAtQuit = 0.0;
    auto quit = [&] {
        heardAtQuit = microphone->heard();
        tandro::QuitDeadline::shared().askedNow();  // Ctrl+Q's; a signal's own time came first
        std::printf("quitting\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    };
    tandro::QuitSignals quitSignals(quit);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count > 0 && std::string(buffer, std::size_t(count)).rfind("quit", 0) == 0) quit();
    });
    // As the application has it: the engine saves the recording when the application quits.
    double heardAtSaving = 0.0;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &engine, [&] {
        heardAtSaving = microphone->heard();
        engine.prepareForQuit(tandro::QuitTeardown::deadline());
    });

    try {
        engine.start(QStringLiteral("Cut short"));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "could not start: %s\n", failure.what());
        return 1;
    }
    bool announced = false;
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, &app, [&] {
        if (!announced && microphone->blocksRead > 0) {
            announced = true;
            std::printf("recording\n");
            std::fflush(stdout);
        }
        if (announced && microphone->heard() >= 1.0) {
            progress.stop();
            std::printf("heard 1\n");
            std::fflush(stdout);
        }
    });
    progress.start(10);
    const int result = QCoreApplication::exec();
    std::printf("heard %.3f %.3f\n", heardAtQuit, heardAtSaving);
    std::fflush(stdout);
    const bool ended = tandro::QuitTeardown::endBackgroundWork(
        {.transcription = transcription.get(), .recording = &engine},
        tandro::QuitTeardown::deadline());
    return tandro::QuitTeardown::finish(ended, result);
}
