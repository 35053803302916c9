#include "pipeline/transcription_service.h"

#include "pipeline/murmelo_speech_engine.h"
#include "pipeline/transcription_error.h"
#include "platform/console/console_log.h"
#include "platform/defaults/user_defaults.h"
#include "platform/speech_recognition/speech_recognizer.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <thread>

namespace tandro {

namespace fs = std::filesystem;

namespace {

constexpr char kTag[] = "Transcription";

std::string fileName(const fs::path& url) {
    return url.filename().string();
}

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}


}  // namespace

TranscriptionService& TranscriptionService::shared() {
    static auto* service = new TranscriptionService(
        Dependencies{&MurmeloSpeechEngine::load, &UserDefaults::standard(), &SpeechRecognizer::shared()});
    return *service;
}

TranscriptionService::TranscriptionService(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    if (!dependencies_.loadEngine) dependencies_.loadEngine = &MurmeloSpeechEngine::load;
    if (!dependencies_.recognizer) dependencies_.recognizer = &SpeechRecognizer::shared();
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

    const std::shared_ptr<SpeechEngine> engine = pipeline(chosenModel());
    std::error_code ignored;
    if (!fs::exists(url, ignored)) {
        consoleLog(kTag, "Chunk not found: " + fileName(url));
        return {};
    }
    return collectSegments(engine->transcribeFile(url.string()), offsetSeconds);
}

std::shared_ptr<SpeechEngine> TranscriptionService::pipeline(WhisperModelType model) {
    std::unique_lock lock(lock_);
    if (pipeline_ && loadedModel_ == model) return pipeline_;
    if (loadTask_ && loadTaskModel_ == model) {
        auto running = loadTask_->result;
        lock.unlock();
        return running.get();  // joins the load; the starter of the load updates the cache
    }

    // A load of its own thread: a caller that stops waiting does not stop it.
    const std::uint64_t id = nextLoadId_++;
    const std::string folder = engineFolderName(model).toStdString();
    SpeechEngineLoader load = dependencies_.loadEngine;
    std::shared_future<std::shared_ptr<SpeechEngine>> result =
        std::async(std::launch::async, [load, folder]() -> std::shared_ptr<SpeechEngine> {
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
        throw;
    }
}

void TranscriptionService::preload() {
    if (isAppleSpeechUsable()) return;
    const WhisperModelType model = chosenModel();
    try {
        pipeline(model);
        consoleLog(kTag, "Murmelo preloaded: " + engineFolderName(model).toStdString());
    } catch (...) {
        consoleLog(kTag, "Murmelo preload failed: " + describe(std::current_exception()));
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
