#pragma once

#include "engine/decoding/decoding_options.h"
#include "pipeline/live_recognition_request.h"
#include "pipeline/live_recognition_task.h"

#include <functional>
#include <memory>
#include <string>

namespace tandro {

// The live speech recogniser of this desktop: the on-device engine's streaming transcriber.
// It is available once the chosen speech model is on disk; each recognition runs as a task of
// its own on the request's audio, and nothing leaves the machine.
class LiveSpeechRecognizer {
public:
    struct Dependencies {
        // Whether the chosen model's files are in the local model store.
        std::function<bool()> isModelOnDisk;
        // The loaded engine of the chosen model; may load it, throws when it cannot.
        LiveRecognitionTask::EngineProvider engine;
        // Decoding settings of the passes (the engine's defaults unless set).
        murmelo::DecodingOptions options;
        // The user's locale ("en_GB"); the system's when empty.
        std::string localeIdentifier;
    };

    explicit LiveSpeechRecognizer(Dependencies dependencies);

    bool isAvailable() const;
    const std::string& localeIdentifier() const { return dependencies_.localeIdentifier; }

    // Starts recognising the request's audio; results and errors go to `handler`.
    std::shared_ptr<LiveRecognitionTask> recognitionTask(std::shared_ptr<LiveRecognitionRequest> request,
                                                         LiveRecognitionTask::ResultHandler handler) const;

private:
    Dependencies dependencies_;
};

}  // namespace tandro
