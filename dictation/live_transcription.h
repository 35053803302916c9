#pragma once

#include <functional>
#include <string>

namespace tandro {

// The live speech recognition that dictation runs on. The transcription
// service provides it; tests give a fake.
class LiveTranscription {
public:
    struct Handlers {
        // The best transcription so far of the open segment.
        std::function<void(const std::string& text)> partial;
        // The segment's final text (empty when nothing was recognised).
        std::function<void(const std::string& text)> final;
        // The recognition failed; no final text follows. The message is the
        // failure's description.
        std::function<void(const std::string& message)> error;
    };

    virtual ~LiveTranscription() = default;

    // Ends any live recognition still held and starts a new one reporting to
    // `handlers`, which may be called on any thread. Throws std::exception
    // (what(): the description shown to the user) when it cannot start.
    virtual void startLiveStream(Handlers handlers) = 0;
    // Ends the audio; the recognition goes on to deliver its final text (or error).
    virtual void stopLiveStream() = 0;
};

}  // namespace tandro
