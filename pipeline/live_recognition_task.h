#pragma once

#include "engine/decoding/decoding_options.h"
#include "pipeline/live_recognition_request.h"
#include "pipeline/speech_engine.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tandro {

// One result of a live recognition: the whole text recognised so far, or the final text.
struct LiveRecognitionResult {
    std::string text;
    bool isFinal = false;
};

// A running live recognition on the on-device engine. A thread of its own takes the request's
// audio, converts it to 16 kHz, lets the engine's streaming transcriber pass over it and reports
// the text so far after every pass that changed it; once the audio has ended it transcribes
// what is left and reports the final text. Nothing leaves the machine.
//
// The handler is called on the task's thread, never with a lock of the task held; it gets
// either a result or an error message. After the final result or an error nothing more comes.
// A cancelled task reports nothing from the moment `cancel` returns.
class LiveRecognitionTask {
public:
    using ResultHandler =
        std::function<void(const std::optional<LiveRecognitionResult>& result, const std::optional<std::string>& error)>;
    // The loaded engine to recognise with; throws when it cannot be had.
    using EngineProvider = std::function<std::shared_ptr<SpeechEngine>()>;

    // Starts the recognition at once.
    static std::shared_ptr<LiveRecognitionTask> start(std::shared_ptr<LiveRecognitionRequest> request,
                                                      EngineProvider engine, murmelo::DecodingOptions options,
                                                      ResultHandler handler);
    // Leaves the recognition running on its own when it is still going.
    ~LiveRecognitionTask() = default;
    LiveRecognitionTask(const LiveRecognitionTask&) = delete;
    LiveRecognitionTask& operator=(const LiveRecognitionTask&) = delete;

    // Stops the recognition without a result. Waits for a handler call in progress on another
    // thread, so may not be called with a lock that handler takes.
    void cancel();
    bool isCancelled() const;
    // Whether the task's thread has ended (after its last report, or after noticing a cancel).
    bool isFinished() const;

    struct Shared;

private:
    explicit LiveRecognitionTask(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

// The text of transcribed segments: special-token markup ("<|0.00|>") removed, each trimmed,
// empty ones left out, joined by single spaces.
std::string liveTextOf(const std::vector<murmelo::TranscriptionSegment>& segments);

}  // namespace tandro
