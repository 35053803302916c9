#pragma once

#include "engine/decoding/decoding_options.h"
#include "pipeline/speech_engine.h"
#include "pipeline/timed_piece.h"
#include "pipeline/whisper_model_type.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <future>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murmelo {
class AudioCaptureSystem;
class AudioCaptureEngine;
}  // namespace murmelo

namespace tandro {

class LiveRecognitionRequest;
class LiveRecognitionTask;
class SpeechRecognizer;
class UserDefaults;

// Turns a closed audio chunk into timed pieces of text, and owns the
// transcript text format ("[mm:ss] text" blocks separated by blank lines).
//
// It also runs the live stream that dictation listens to: the microphone's audio
// goes to the live recogniser, the on-device engine's streaming transcriber, which
// reports the text so far and, once the audio ends, the final text.
//
// Chunks go to the desktop's speech recogniser when it is authorised and
// available (never on Linux), else to the on-device engine. The service keeps
// one loaded engine, for the model loaded last, and every caller that needs the
// same model while it loads shares that one loading task. All operations may
// be called from any thread at the same time; they block, so call them off the
// main thread.
//
// A model that is not on disk is never waited for: when `requestModel` is set, the first
// need of the engine asks for its download and fails at once with modelDownloading (or
// modelMissing when no download can start). A load that failed is remembered for a short
// back-off, so the chunks of a recording do not each load the engine again.
class TranscriptionService {
public:
    using SteadyClock = std::chrono::steady_clock;

    struct Dependencies {
        // Loads an engine for a model's engine folder name.
        SpeechEngineLoader loadEngine;
        // Where "whisperModel" is read.
        UserDefaults* defaults = nullptr;
        SpeechRecognizer* recognizer = nullptr;
        // The microphone side of the live stream; PortAudio when not set.
        std::shared_ptr<murmelo::AudioCaptureSystem> captureSystem = nullptr;
        // Whether a model's files are in the local model store; the engine's store when not set.
        std::function<bool(WhisperModelType)> isModelOnDisk = nullptr;
        // Decoding settings of live recognition; the engine's defaults when not set.
        std::optional<murmelo::DecodingOptions> liveOptions = std::nullopt;
        // Asked when the engine is needed and the model in use is not on disk: starts the
        // model's download, or finds it running. True while a download of that model runs,
        // false when none can start now. Not set: the engine's loader gets what is missing.
        std::function<bool(WhisperModelType)> requestModel = nullptr;
        // The clock of the load back-off; the steady clock when not set.
        std::function<SteadyClock::time_point()> now = nullptr;
        // How long a failed load of a model is answered with its error without loading again.
        std::chrono::milliseconds loadBackoff = std::chrono::seconds(30);
    };

    // Live stream handlers. Both are called on the recognition's own thread, never while
    // the service holds a lock; move to the main thread there when needed.
    // The whole text recognised so far.
    using LivePartialHandler = std::function<void(const std::string& text)>;
    // The final text, or "" when the recognition ended with an error and no error handler was given.
    using LiveFinalHandler = std::function<void(const std::string& text)>;
    // The recognition failed (the engine could not load or transcribe); no final text follows.
    // The message is the failure's description.
    using LiveErrorHandler = std::function<void(const std::string& message)>;

    enum class LiveStreamState {
        idle,       // no stream
        listening,  // the microphone feeds the recognition
        finishing,  // the audio has ended; the final text is still to come
    };

    // The user-defaults key of the chosen model's raw value.
    static constexpr char kWhisperModelKey[] = "whisperModel";

    // The service of the application: standard user defaults, the desktop's recogniser
    // and the on-device engine.
    static TranscriptionService& shared();

    explicit TranscriptionService(Dependencies dependencies);
    // Ends the live stream and waits for its recognitions to notice.
    ~TranscriptionService();
    TranscriptionService(const TranscriptionService&) = delete;
    TranscriptionService& operator=(const TranscriptionService&) = delete;

    // The pieces of one chunk, their start times shifted by `offsetSeconds`. An
    // absent file gives no pieces. Throws the engine's error when the engine is
    // needed and cannot load or transcribe.
    TimedPieces transcribe(const std::filesystem::path& url, double offsetSeconds);

    // Asks for speech-recognition permission when not yet decided; returns once
    // answered (blocks until then).
    void requestSpeechAuthorizationAsync();
    // Loads the engine of the chosen model ahead of the first chunk, unless the
    // desktop recogniser will do the work; asks for the model's download when it is
    // not on disk. Never fails.
    void preload();
    // Whether the desktop recogniser is authorised and available.
    bool isAppleSpeechUsable() const;
    // Transcription by the desktop recogniser. Throws TranscriptionError when it
    // is not available (always, on Linux).
    TimedPieces transcribeWithSpeech(const std::filesystem::path& url, double offsetSeconds);

    // The engine for `model`: the cached one, the running load of the same
    // model, or a new load. Throws the load's error; nothing is cached then, and
    // calls within the back-off after that failure throw it again without loading.
    std::shared_ptr<SpeechEngine> pipeline(WhisperModelType model);

    // The model of the cached engine, read under the cache's lock.
    std::optional<WhisperModelType> loadedModel() const;
    // The model of the load that callers would join now, if any.
    std::optional<WhisperModelType> loadingModel() const;
    // Empties the cache unless it holds the engine of `model` (after a new model was downloaded).
    void resetUnless(WhisperModelType model);

    // The model chosen in the user defaults; tiny when nothing valid is stored.
    WhisperModelType chosenModel() const;

    // Fetches `model` from the engine's model repository into the local model store,
    // reporting progress from 0 to 1; reports 1 at once, fetching nothing, when the cached
    // engine is that model's. Afterwards the cache holds no engine of another model, so the
    // next transcription loads the model now chosen. Throws the download's error (the cache
    // is then left alone). Blocks; call off the main thread. Stopping `cancel` ends it with
    // HttpError cancelled.
    void downloadModel(WhisperModelType model, const std::function<void(double fraction)>& progress,
                       std::stop_token cancel = {});
    // Whether the model's files are in the local model store.
    bool isModelOnDisk(WhisperModelType model) const;
    // The folder of the model in the engine's local model store.
    static std::filesystem::path localModelFolder(WhisperModelType model);

    // Replaces any running stream by a new one on the microphone, reporting to the
    // handlers. Throws TranscriptionError modelDownloading or modelMissing when the chosen
    // model is not on disk and `requestModel` is set (unavailable when it is not set),
    // and the capture's error when the microphone cannot start (no stream is then kept).
    // The whole start runs under the live lock, so starts from several threads never
    // overlap. A replaced stream that is still listening is cancelled and reports nothing
    // more; one whose audio has already ended (stopLiveStream) is left to finish and still
    // reports its final text (or error) to its own handlers.
    void startLiveStream(LivePartialHandler partial, LiveFinalHandler final, LiveErrorHandler error = nullptr);
    // Ends the microphone's audio; the recognition goes on to report its final text.
    // Does nothing without a stream.
    void stopLiveStream();
    LiveStreamState liveStreamState() const;
    // The running recognition, if any (it stays until its final text or error).
    std::shared_ptr<LiveRecognitionTask> liveTask() const;

    // Ends the engine's work for the application's quit: every transcription running is
    // stopped at its next decoding step, the live stream is cancelled, and new work is refused
    // from now on (it fails with std::system_error operation_canceled, like the stopped work).
    // Then waits, until `deadline` at most, for the running work, a model load or download
    // among it, to return. True when nothing of the engine's runs any more.
    bool endWork(SteadyClock::time_point deadline);
    // Whether endWork was called.
    bool isEndingWork() const;
    // Whether `failure` is the end of a piece of work that endWork stopped or refused.
    static bool endedByQuit(const std::exception_ptr& failure);
    // Ends the calling piece of work for the quit, with the failure endedByQuit recognises.
    [[noreturn]] static void throwEndedByQuit();

    // The pieces of the engine's results: texts without special-token markup
    // ("<|0.00|>", "<|endoftext|>") and trimmed, empty ones left out, starts
    // shifted by `offsetSeconds`.
    static TimedPieces collectSegments(const std::vector<std::shared_ptr<murmelo::TranscriptionResult>>& results,
                                       double offsetSeconds);

    // The transcript text of `pieces`: sorted by start (stable), one
    // "[mm:ss] text" block each, blocks joined by "\n\n"; "" for no pieces.
    static QString formatTranscript(TimedPieces pieces);

private:
    struct LoadTask {
        std::uint64_t id = 0;
        std::shared_future<std::shared_ptr<SpeechEngine>> result;
    };

    struct Live;
    // The engine's work in progress, shared with the load threads (which may outlast a caller).
    struct Work;
    // Counts one piece of the engine's work while alive; refuses it once the work is ending.
    class WorkScope;
    void tearDownLiveStream(Live& live);
    // The engine for the model in use, when its files are there; else asks for its download
    // and throws modelDownloading or modelMissing.
    std::shared_ptr<SpeechEngine> engineInUse();
    // Throws the model's TranscriptionError when it is not on disk and a download was asked for.
    void requireModelOnDisk(WhisperModelType model);
    SteadyClock::time_point now() const;

    struct FailedLoad {
        SteadyClock::time_point at;
        std::exception_ptr error;
    };

    Dependencies dependencies_;
    std::shared_ptr<Live> live_;
    std::shared_ptr<Work> work_;
    mutable std::mutex lock_;  // guards the fields below; never held while waiting
    std::shared_ptr<SpeechEngine> pipeline_;
    std::optional<WhisperModelType> loadedModel_;
    std::optional<LoadTask> loadTask_;
    std::optional<WhisperModelType> loadTaskModel_;
    std::uint64_t nextLoadId_ = 1;
    std::map<WhisperModelType, FailedLoad> failedLoads_;  // guarded by lock_
};

}  // namespace tandro
