#include "pipeline/live_recognition_task.h"

#include "engine/audio/audio_converter.h"
#include "engine/audio/audio_processor.h"
#include "engine/streaming/audio_stream_transcriber.h"
#include "pipeline/failure_description.h"
#include "platform/ml/work_priority.h"

#include <atomic>
#include <exception>
#include <regex>
#include <stop_token>
#include <thread>

namespace tandro {

struct LiveRecognitionTask::Shared {
    std::stop_source stop;
    // Held around every handler call, so a cancel that returns has no call running behind it.
    std::mutex delivery;
    std::atomic<std::thread::id> worker{};
    std::atomic<bool> finished{false};
};

namespace {

constexpr double kEngineRate = 16000.0;
// Less new audio than this after the last pass holds no word: the last pass stands.
constexpr double kMinimumFinalSeconds = 0.1;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Everything one run needs; lives on the task's thread.
class Run {
public:
    Run(std::shared_ptr<LiveRecognitionTask::Shared> shared, std::shared_ptr<LiveRecognitionRequest> request,
        LiveRecognitionTask::ResultHandler handler)
        : shared_(std::move(shared)), request_(std::move(request)), handler_(std::move(handler)) {}

    void operator()(const LiveRecognitionTask::EngineProvider& provider, const murmelo::DecodingOptions& options) {
        try {
            recognise(provider, options);
        } catch (...) {
            report(std::nullopt, failureDescription(std::current_exception()));
        }
    }

private:
    bool cancelled() const { return shared_->stop.stop_requested(); }

    // Calls the handler unless the task was cancelled; answers whether it did.
    bool report(const std::optional<LiveRecognitionResult>& result, const std::optional<std::string>& error) {
        std::lock_guard lock(shared_->delivery);
        if (cancelled()) return false;
        handler_(result, error);
        return true;
    }

    void feed(const LiveRecognitionRequest::Pending& pending) {
        if (pending.samples.empty() || pending.sampleRate <= 0.0) return;
        if (!converter_) {
            converter_ = murmelo::AudioConverter::create({pending.sampleRate, 1}, {kEngineRate, 1});
            if (!converter_) throw std::runtime_error("The captured audio cannot be converted for the speech engine.");
        }
        std::vector<std::vector<float>> out(1);
        const float* planes[] = {pending.samples.data()};
        if (!converter_->convert(planes, static_cast<std::uint32_t>(pending.samples.size()), out)) {
            throw std::runtime_error("The captured audio cannot be converted for the speech engine.");
        }
        append(out[0]);
    }

    // Hands converted audio to the processor in pieces of at most a tenth of a second. Audio
    // that waited (captured while the engine loaded) comes in one large block, and the processor
    // measures voice per buffer it is given: as one buffer, speech after a quiet start would be
    // one record measured against itself and count as silence.
    void append(const std::vector<float>& samples) {
        constexpr std::size_t piece = static_cast<std::size_t>(kEngineRate / 10);
        for (std::size_t at = 0; at < samples.size(); at += piece) {
            const auto end = std::min(samples.size(), at + piece);
            processor_->processBuffer(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                         samples.begin() + static_cast<std::ptrdiff_t>(end)));
        }
    }

    void drain() {
        if (!converter_) return;
        std::vector<std::vector<float>> out(1);
        if (converter_->drain(out)) append(out[0]);
    }

    std::string textSoFar() const {
        const auto state = transcriber_->state();
        auto segments = state.confirmedSegments;
        segments.insert(segments.end(), state.unconfirmedSegments.begin(), state.unconfirmedSegments.end());
        return liveTextOf(segments);
    }

    void recognise(const LiveRecognitionTask::EngineProvider& provider, const murmelo::DecodingOptions& options) {
        const std::shared_ptr<SpeechEngine> engine = provider();
        if (cancelled()) return;
        if (!engine) throw std::runtime_error("The speech engine could not be loaded.");
        // No capture of its own: the request's audio is handed in buffer by buffer.
        processor_ = std::make_shared<murmelo::AudioProcessor>();
        transcriber_ = engine->makeStreamTranscriber(processor_, options);
        if (!transcriber_) throw std::runtime_error("The speech engine cannot transcribe live audio.");

        std::string reported;
        while (true) {
            const auto pending = request_->take(shared_->stop.get_token());
            if (cancelled()) return;
            feed(pending);
            if (pending.ended) break;
            // Transcribes once more than a second of new audio holds voice; returns at once otherwise.
            // The user waits on it: a meeting being transcribed meanwhile gives way.
            {
                const murmelo::WorkPriority::Urgent urgent;
                transcriber_->runPass();
            }
            if (cancelled()) return;
            const std::string text = textSoFar();
            if (request_->shouldReportPartialResults && !text.empty() && text != reported) {
                reported = text;
                report(LiveRecognitionResult{text, false}, std::nullopt);
            }
        }
        drain();
        std::string text;
        {
            const murmelo::WorkPriority::Urgent urgent;
            text = finalText();
        }
        report(LiveRecognitionResult{std::move(text), true}, std::nullopt);
    }

    // The confirmed text and the transcription of the audio after it. The last pass stands
    // when it heard (nearly) everything, or when what came after it holds no voice.
    std::string finalText() {
        const auto state = transcriber_->state();
        const auto samples = processor_->audioSamples();
        const auto newSamples = static_cast<std::int64_t>(samples.size()) - state.lastBufferSize;
        const float newSeconds = static_cast<float>(newSamples) / static_cast<float>(kEngineRate);
        auto segments = state.confirmedSegments;
        const bool voice = newSeconds >= kMinimumFinalSeconds && (!transcriber_->useVAD() ||
                                              murmelo::AudioProcessor::isVoiceDetected(
                                                  processor_->audioEnergy(), newSeconds, transcriber_->silenceThreshold()));
        if (!voice) {
            segments.insert(segments.end(), state.unconfirmedSegments.begin(), state.unconfirmedSegments.end());
            return liveTextOf(segments);
        }
        const auto result = transcriber_->transcribeBuffer(samples);
        if (result) {
            const auto tail = result->segments();
            segments.insert(segments.end(), tail.begin(), tail.end());
        }
        return liveTextOf(segments);
    }

    std::shared_ptr<LiveRecognitionTask::Shared> shared_;
    std::shared_ptr<LiveRecognitionRequest> request_;
    LiveRecognitionTask::ResultHandler handler_;
    std::shared_ptr<murmelo::AudioProcessor> processor_;
    std::unique_ptr<murmelo::AudioStreamTranscriber> transcriber_;
    std::unique_ptr<murmelo::AudioConverter> converter_;
};

}  // namespace

std::shared_ptr<LiveRecognitionTask> LiveRecognitionTask::start(std::shared_ptr<LiveRecognitionRequest> request,
                                                                EngineProvider engine, murmelo::DecodingOptions options,
                                                                ResultHandler handler) {
    auto shared = std::make_shared<Shared>();
    std::thread worker([shared, request = std::move(request), engine = std::move(engine), options = std::move(options),
                        handler = std::move(handler)]() mutable {
        shared->worker = std::this_thread::get_id();
        {
            Run run(shared, std::move(request), std::move(handler));
            run(engine, options);
        }
        shared->finished = true;
    });
    worker.detach();
    return std::shared_ptr<LiveRecognitionTask>(new LiveRecognitionTask(std::move(shared)));
}

void LiveRecognitionTask::cancel() {
    shared_->stop.request_stop();
    // A handler calling cancel from the task's own thread already holds the delivery lock.
    if (shared_->worker.load() == std::this_thread::get_id()) return;
    std::lock_guard wait(shared_->delivery);
}

bool LiveRecognitionTask::isCancelled() const {
    return shared_->stop.stop_requested();
}

bool LiveRecognitionTask::isFinished() const {
    return shared_->finished.load();
}

std::string liveTextOf(const std::vector<murmelo::TranscriptionSegment>& segments) {
    static const std::regex specialToken("<\\|[^|<>]*\\|>");
    std::string text;
    for (const auto& segment : segments) {
        const std::string piece = trimmed(std::regex_replace(segment.text, specialToken, ""));
        if (piece.empty()) continue;
        if (!text.empty()) text += ' ';
        text += piece;
    }
    return text;
}

}  // namespace tandro
