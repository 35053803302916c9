#include "pipeline/transcription_service.h"

#include "engine/murmelo.h"
#include "engine/hub/model_support_config.h"
#include "pipeline/failure_description.h"
#include "pipeline/live_recognition_request.h"
#include "pipeline/live_recognition_task.h"
#include "pipeline/live_speech_recognizer.h"
#include "pipeline/model_download_state.h"
#include "pipeline/murmelo_speech_engine.h"
#include "pipeline/transcription_error.h"
#include "platform/console/console_log.h"
#include "platform/defaults/user_defaults.h"
#include "platform/audio_capture/audio_capture_engine.h"
#include "platform/audio_capture/audio_capture_system.h"
#include "platform/model_hub/hub_api.h"
#include "platform/model_repository/model_folder.h"
#include "platform/speech_recognition/speech_recognizer.h"

#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tandro {

namespace fs = std::filesystem;

namespace {

constexpr char kTag[] = "Transcription";
constexpr char kDictationTag[] = "Dictation";
// Frames per buffer asked of the microphone for the live stream.
constexpr std::uint32_t kLiveTapFrames = 1024;

// Characters (code points) of a UTF-8 text.
std::size_t characterCount(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string fileName(const fs::path& url) {
    return url.filename().string();
}

}  // namespace

// The one live stream, behind its own lock (the live lock). Handlers reach it through a weak
// reference, so a recognition that outlives the service does no harm.
struct TranscriptionService::Live {
    std::mutex lock;
    std::shared_ptr<murmelo::AudioCaptureEngine> engine;
    std::shared_ptr<LiveRecognitionRequest> request;
    std::shared_ptr<LiveRecognitionTask> task;
    std::uint64_t taskId = 0;  // the stream `task` belongs to
    // Raised before `task` is cancelled, so that its handler, which may be delivering
    // while the canceller holds `lock`, gives way instead of waiting for `lock`.
    std::shared_ptr<std::atomic<bool>> taskCancelled;
    std::uint64_t nextId = 1;
    // Every recognition started and not yet ended, cancelled ones included.
    std::vector<std::shared_ptr<LiveRecognitionTask>> started;
};

struct TranscriptionService::Work {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;      // under `lock`
    bool ending = false;  // under `lock`
    // Stops the transcriptions and downloads running when the work ends.
    std::stop_source stop;
};

class TranscriptionService::WorkScope {
public:
    explicit WorkScope(std::shared_ptr<Work> work) : work_(std::move(work)) {
        std::lock_guard lock(work_->lock);
        if (work_->ending) {
            throwEndedByQuit();
        }
        ++work_->running;
    }
    ~WorkScope() {
        std::lock_guard lock(work_->lock);
        if (--work_->running == 0) work_->idle.notify_all();
    }
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;

private:
    std::shared_ptr<Work> work_;
};

TranscriptionService& TranscriptionService::shared() {
    static auto* service = [] {
        Dependencies dependencies{&MurmeloSpeechEngine::load, &UserDefaults::standard(), &SpeechRecognizer::shared()};
        // The first need of a missing model downloads it where the settings show the progress.
        dependencies.requestModel = [](WhisperModelType model) { return ModelDownloadState::shared().requestModel(model); };
        return new TranscriptionService(std::move(dependencies));
    }();
    return *service;
}

TranscriptionService::TranscriptionService(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), live_(std::make_shared<Live>()), work_(std::make_shared<Work>()) {
    if (!dependencies_.loadEngine) dependencies_.loadEngine = &MurmeloSpeechEngine::load;
    if (!dependencies_.recognizer) dependencies_.recognizer = &SpeechRecognizer::shared();
}

TranscriptionService::~TranscriptionService() {
    std::vector<std::shared_ptr<LiveRecognitionTask>> started;
    {
        std::lock_guard lock(live_->lock);
        tearDownLiveStream(*live_);
        started.swap(live_->started);
    }
    // The recognitions use this service to get their engine: let them all notice the cancel.
    for (const auto& task : started) {
        task->cancel();
        while (!task->isFinished()) std::this_thread::yield();
    }
}

WhisperModelType TranscriptionService::chosenModel() const {
    if (!dependencies_.defaults) return WhisperModelType::tiny;
    const auto stored = dependencies_.defaults->stringValue(kWhisperModelKey);
    if (!stored) return WhisperModelType::tiny;
    return whisperModelTypeFromRawValue(QString::fromStdString(*stored)).value_or(WhisperModelType::tiny);
}

bool TranscriptionService::isAppleSpeechUsable() const {
    const SpeechRecognizer& recognizer = *dependencies_.recognizer;
    return recognizer.authorizationStatus() == SpeechRecognizer::AuthorizationStatus::authorized &&
           recognizer.isAvailable();
}

void TranscriptionService::requestSpeechAuthorizationAsync() {
    const auto status = dependencies_.recognizer->requestAuthorization();
    consoleLog(kTag, "Speech auth: " + std::to_string(static_cast<int>(status)));
}

TimedPieces TranscriptionService::transcribeWithSpeech(const fs::path& url, double) {
    std::error_code ignored;
    if (!fs::exists(url, ignored)) {
        consoleLog(kTag, "File not found: " + fileName(url));
        return {};
    }
    // The desktop offers no file recogniser here.
    throw TranscriptionError(TranscriptionError::Code::unavailable);
}

TimedPieces TranscriptionService::transcribe(const fs::path& url, double offsetSeconds) {
    if (isAppleSpeechUsable()) {
        consoleLog(kTag, "Using SFSpeechRecognizer for " + fileName(url));
        try {
            return transcribeWithSpeech(url, offsetSeconds);
        } catch (const std::exception& failure) {
            consoleLog(kTag, std::string("SFSpeechRecognizer failed, falling back to Murmelo: ") + failure.what());
        }
    }
    consoleLog(kTag, "Using Murmelo for " + fileName(url));

    const WorkScope counted(work_);
    const std::shared_ptr<SpeechEngine> engine = engineInUse();
    std::error_code ignored;
    if (!fs::exists(url, ignored)) {
        consoleLog(kTag, "Chunk not found: " + fileName(url));
        return {};
    }
    return collectSegments(engine->transcribeFile(url.string(), work_->stop.get_token()), offsetSeconds);
}

TranscriptionService::SteadyClock::time_point TranscriptionService::now() const {
    return dependencies_.now ? dependencies_.now() : SteadyClock::now();
}

void TranscriptionService::requireModelOnDisk(WhisperModelType model) {
    if (!dependencies_.requestModel || isModelOnDisk(model)) return;
    // A download may take minutes: the caller learns at once that the model is not there.
    const bool downloading = dependencies_.requestModel(model);
    consoleLog(kTag, engineFolderName(model).toStdString() + " is not on disk; " +
                         (downloading ? "downloading it" : "no download can start now"));
    throw TranscriptionError(downloading ? TranscriptionError::Code::modelDownloading
                                         : TranscriptionError::Code::modelMissing);
}

std::shared_ptr<SpeechEngine> TranscriptionService::engineInUse() {
    const WhisperModelType model = chosenModel();
    requireModelOnDisk(model);
    return pipeline(model);
}

std::shared_ptr<SpeechEngine> TranscriptionService::pipeline(WhisperModelType model) {
    std::unique_lock lock(lock_);
    if (pipeline_ && loadedModel_ == model) return pipeline_;
    if (const auto failed = failedLoads_.find(model); failed != failedLoads_.end()) {
        if (now() - failed->second.at < dependencies_.loadBackoff) std::rethrow_exception(failed->second.error);
        failedLoads_.erase(failed);
    }
    if (loadTask_ && loadTaskModel_ == model) {
        auto running = loadTask_->result;
        lock.unlock();
        return running.get();  // joins the load; the starter of the load updates the cache
    }

    // A load of its own thread: a caller that stops waiting does not stop it.
    const std::uint64_t id = nextLoadId_++;
    const std::string folder = engineFolderName(model).toStdString();
    SpeechEngineLoader load = dependencies_.loadEngine;
    // The load counts as the engine's work until its thread returns, also when every caller
    // stopped waiting for it.
    auto counted = std::make_shared<WorkScope>(work_);
    std::shared_future<std::shared_ptr<SpeechEngine>> result =
        std::async(std::launch::async, [load, folder, counted = std::move(counted)]() mutable -> std::shared_ptr<SpeechEngine> {
            const std::shared_ptr<WorkScope> scope = std::move(counted);
            consoleLog(kTag, "Loading Murmelo: " + folder);
            auto engine = load(folder);
            if (!engine) throw std::runtime_error("The speech engine for " + folder + " could not be loaded");
            consoleLog(kTag, "Murmelo loaded");
            return engine;
        }).share();
    loadTask_ = LoadTask{id, result};
    loadTaskModel_ = model;
    lock.unlock();

    try {
        auto engine = result.get();
        lock.lock();
        pipeline_ = engine;
        loadedModel_ = model;
        // Only this load's own entry is cleared: a later load of another model stays reachable.
        if (loadTask_ && loadTask_->id == id) loadTask_.reset();
        return engine;
    } catch (...) {
        lock.lock();
        if (loadTask_ && loadTask_->id == id) loadTask_.reset();
        failedLoads_[model] = FailedLoad{now(), std::current_exception()};
        throw;
    }
}

void TranscriptionService::preload() {
    if (isAppleSpeechUsable()) return;
    const WhisperModelType model = chosenModel();
    try {
        const WorkScope counted(work_);
        requireModelOnDisk(model);
        pipeline(model);
        consoleLog(kTag, "Murmelo preloaded: " + engineFolderName(model).toStdString());
    } catch (...) {
        consoleLog(kTag, "Murmelo preload failed: " + failureDescription(std::current_exception()));
    }
}

std::optional<WhisperModelType> TranscriptionService::loadedModel() const {
    std::lock_guard lock(lock_);
    return loadedModel_;
}

std::optional<WhisperModelType> TranscriptionService::loadingModel() const {
    std::lock_guard lock(lock_);
    if (!loadTask_) return std::nullopt;
    return loadTaskModel_;
}

void TranscriptionService::resetUnless(WhisperModelType model) {
    std::lock_guard lock(lock_);
    if (pipeline_ && loadedModel_ == model) return;
    pipeline_.reset();
    loadedModel_.reset();
    loadTask_.reset();
}

// ---- Model download --------------------------------------------------------------------------

fs::path TranscriptionService::localModelFolder(WhisperModelType model) {
    return HubApi().localRepoLocation(murmelo::defaultModelRepository) / engineFolderName(model).toStdString();
}

bool TranscriptionService::isModelOnDisk(WhisperModelType model) const {
    if (dependencies_.isModelOnDisk) return dependencies_.isModelOnDisk(model);
    return isCompleteModelFolder(localModelFolder(model));
}

void TranscriptionService::downloadModel(WhisperModelType model, const std::function<void(double)>& progress,
                                         std::stop_token cancel) {
    const WorkScope counted(work_);
    // The download ends when the caller cancels it and when the engine's work ends.
    std::stop_source stopped;
    const std::stop_callback byCaller(cancel, [&stopped] { stopped.request_stop(); });
    const std::stop_callback byQuit(work_->stop.get_token(), [&stopped] { stopped.request_stop(); });
    {
        std::unique_lock lock(lock_);
        if (pipeline_ && loadedModel_ == model) {
            lock.unlock();
            if (progress) progress(1.0);
            return;
        }
    }
    // Same repository, endpoint and local store as the engine's own fetch when it loads.
    murmelo::Murmelo::download(engineFolderName(model).toStdString(), /*downloadBase*/ std::nullopt,
                               /*useBackgroundDownloadSession*/ false, murmelo::defaultModelRepository,
                               /*modelToken*/ std::nullopt, murmelo::defaultHubEndpoint(),
                               [&progress](const HubProgress& report) {
                                   if (progress) progress(report.fractionCompleted());
                               },
                               stopped.get_token());
    resetUnless(model);
    {
        // The model is there now: an earlier failed load says nothing about the next one.
        std::lock_guard lock(lock_);
        failedLoads_.erase(model);
    }
    if (progress) progress(1.0);
}

// ---- Live stream -------------------------------------------------------------------------------

void TranscriptionService::tearDownLiveStream(Live& live) {
    // The capture stops first (waiting for a buffer in flight), so the request has every buffer.
    if (live.engine) {
        live.engine->stop();
        live.engine->removeTap();
    }
    if (live.request) live.request->endAudio();
    if (live.taskCancelled) *live.taskCancelled = true;
    if (live.task) live.task->cancel();
    live.engine.reset();
    live.request.reset();
    live.task.reset();
    live.taskId = 0;
    live.taskCancelled.reset();
}

void TranscriptionService::startLiveStream(LivePartialHandler partial, LiveFinalHandler final, LiveErrorHandler failed) {
    // One lock over the whole start: two starts never both open the microphone.
    std::lock_guard lock(live_->lock);
    if (!live_->engine && live_->task) {
        // The stream's audio has ended and its recognition is finishing: its final text belongs to
        // a dictation the user has already ended, so it is let finish on its own (it stays among
        // the started recognitions, and clears only its own entry when done).
        live_->task.reset();
        live_->taskId = 0;
        live_->taskCancelled.reset();
    }
    tearDownLiveStream(*live_);
    if (isEndingWork()) {
        throwEndedByQuit();
    }
    requireModelOnDisk(chosenModel());
    std::erase_if(live_->started, [](const auto& task) { return task->isFinished(); });

    std::weak_ptr<Live> weakLive = live_;
    LiveSpeechRecognizer::Dependencies recognizerDependencies;
    recognizerDependencies.isModelOnDisk = [this] { return isModelOnDisk(chosenModel()); };
    recognizerDependencies.engine = [this, weakLive]() -> std::shared_ptr<SpeechEngine> {
        if (!weakLive.lock()) throw TranscriptionError(TranscriptionError::Code::unavailable);
        const WorkScope counted(work_);
        return pipeline(chosenModel());
    };
    if (dependencies_.liveOptions) recognizerDependencies.options = *dependencies_.liveOptions;
    const LiveSpeechRecognizer recognizer(std::move(recognizerDependencies));
    if (!recognizer.isAvailable()) {
        consoleLog(kDictationTag, "SFSpeechRecognizer unavailable (auth=" +
                                      std::to_string(static_cast<int>(dependencies_.recognizer->authorizationStatus())) + ")");
        throw TranscriptionError(TranscriptionError::Code::unavailable);
    }
    consoleLog(kDictationTag, "startLiveStream: recognizer available, locale=" + recognizer.localeIdentifier());

    auto request = std::make_shared<LiveRecognitionRequest>();
    request->shouldReportPartialResults = true;
    request->addsPunctuation = true;

    if (!dependencies_.captureSystem) dependencies_.captureSystem = murmelo::AudioCaptureSystem::portAudio();
    std::shared_ptr<murmelo::AudioCaptureEngine> engine = dependencies_.captureSystem->makeEngine();
    const murmelo::CaptureFormat format = engine->inputFormat();
    engine->installTap(kLiveTapFrames, format, [request](const murmelo::CaptureBuffer& buffer) { request->append(buffer); });
    try {
        engine->start();
    } catch (...) {
        engine->removeTap();
        throw;  // nothing kept: the fields stay empty from the tear-down
    }

    const std::uint64_t id = live_->nextId++;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto clearTask = [weakLive, id, cancelled] {
        const auto live = weakLive.lock();
        if (!live) return;
        // The handler runs under the task's delivery lock, and a start or stop that
        // cancels this task holds `lock` while it waits for that delivery to end:
        // never block on `lock` here, give way once this stream is cancelled.
        std::unique_lock relock(live->lock, std::defer_lock);
        while (!relock.try_lock()) {
            if (*cancelled) return;
            std::this_thread::yield();
        }
        // Only this stream's own entry: a later stream's task stays.
        if (live->taskId == id) {
            live->task.reset();
            live->taskId = 0;
        }
    };
    auto handler = [partial = std::move(partial), final = std::move(final), failed = std::move(failed), clearTask](
                       const std::optional<LiveRecognitionResult>& result, const std::optional<std::string>& error) {
        if (result) {
            // The words stay out of the log; their length tells enough.
            consoleLog(kDictationTag, std::string("recognition: isFinal=") + (result->isFinal ? "true" : "false") +
                                          " length=" + std::to_string(characterCount(result->text)));
            if (!result->isFinal) {
                if (partial) partial(result->text);
                return;
            }
            if (final) final(result->text);
            clearTask();
        } else if (error) {
            consoleLog(kDictationTag, "recognition error: " + *error);
            if (failed) {
                failed(*error);
            } else if (final) {
                final(std::string());
            }
            clearTask();
        }
    };
    auto task = recognizer.recognitionTask(request, std::move(handler));

    live_->engine = std::move(engine);
    live_->request = std::move(request);
    live_->task = task;
    live_->taskId = id;
    live_->taskCancelled = std::move(cancelled);
    live_->started.push_back(std::move(task));
}

void TranscriptionService::stopLiveStream() {
    std::lock_guard lock(live_->lock);
    if (live_->engine) {
        live_->engine->stop();
        live_->engine->removeTap();
    }
    if (live_->request) live_->request->endAudio();
    live_->engine.reset();
    live_->request.reset();
}

bool TranscriptionService::endWork(SteadyClock::time_point deadline) {
    {
        std::lock_guard lock(work_->lock);
        work_->ending = true;
    }
    work_->stop.request_stop();
    std::vector<std::shared_ptr<LiveRecognitionTask>> started;
    {
        std::lock_guard lock(live_->lock);
        tearDownLiveStream(*live_);
        started = live_->started;
    }
    for (const auto& task : started) task->cancel();
    bool ended = false;
    {
        std::unique_lock lock(work_->lock);
        ended = work_->idle.wait_until(lock, deadline, [this] { return work_->running == 0; });
    }
    // A cancelled recognition ends at its next step; it reports that it did.
    for (const auto& task : started) {
        while (!task->isFinished()) {
            if (SteadyClock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return ended;
}

bool TranscriptionService::isEndingWork() const {
    std::lock_guard lock(work_->lock);
    return work_->ending;
}

bool TranscriptionService::endedByQuit(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& error) {
        return error.code() == std::errc::operation_canceled;
    } catch (...) {
        return false;
    }
}

void TranscriptionService::throwEndedByQuit() {
    throw std::system_error(std::make_error_code(std::errc::operation_canceled), "The application is quitting");
}

TranscriptionService::LiveStreamState TranscriptionService::liveStreamState() const {
    std::lock_guard lock(live_->lock);
    if (live_->engine) return LiveStreamState::listening;
    if (live_->task) return LiveStreamState::finishing;
    return LiveStreamState::idle;
}

std::shared_ptr<LiveRecognitionTask> TranscriptionService::liveTask() const {
    std::lock_guard lock(live_->lock);
    return live_->task;
}

TimedPieces TranscriptionService::collectSegments(
    const std::vector<std::shared_ptr<murmelo::TranscriptionResult>>& results, double offsetSeconds) {
    static const QRegularExpression specialToken(QStringLiteral("<\\|[^|<>]*\\|>"));
    TimedPieces pieces;
    for (const auto& result : results) {
        if (!result) continue;
        for (const murmelo::TranscriptionSegment& segment : result->segments()) {
            QString text = QString::fromStdString(segment.text);
            text.remove(specialToken);
            text = text.trimmed();
            if (text.isEmpty()) continue;
            pieces.push_back({text, double(segment.start) + offsetSeconds});
        }
    }
    return pieces;
}

QString TranscriptionService::formatTranscript(TimedPieces pieces) {
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const TimedPiece& a, const TimedPiece& b) { return a.start < b.start; });
    QStringList blocks;
    blocks.reserve(static_cast<qsizetype>(pieces.size()));
    for (const TimedPiece& piece : pieces) {
        const auto seconds = static_cast<long long>(std::trunc(piece.start));
        blocks.append(QString::asprintf("[%02lld:%02lld] ", seconds / 60, seconds % 60) + piece.text);
    }
    return blocks.join(QStringLiteral("\n\n"));
}

}  // namespace tandro
