#pragma once

#include "platform/audio_capture/capture_buffer.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

namespace tandro {

// The audio of one live recognition: the capture tap appends every buffer to it, unchanged
// in rate, and ending the audio tells the recognition that nothing more will come, so it
// finishes the utterance. Buffers are mixed to one channel as they arrive (the average of the
// channels); resampling is the recognition's. Safe to use from any thread; `append` is cheap
// enough for the capture thread.
class LiveRecognitionRequest {
public:
    // What the recognition has not taken yet.
    struct Pending {
        double sampleRate = 0.0;    // the rate of the buffers (0 before the first one)
        std::vector<float> samples;  // mono, at `sampleRate`
        bool ended = false;          // no more audio will come
    };

    // Partial results are reported while the audio runs; punctuation is part of the text.
    bool shouldReportPartialResults = true;
    bool addsPunctuation = true;

    // Buffers after the end of the audio, or at another rate than the first buffer's, are
    // dropped.
    void append(const murmelo::CaptureBuffer& buffer);
    void endAudio();
    bool isAudioEnded() const;

    // Waits until audio is pending, the audio has ended or `stop` is requested, then takes
    // everything pending.
    Pending take(std::stop_token stop);

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    double sampleRate_ = 0.0;
    std::vector<float> samples_;
    bool ended_ = false;
};

}  // namespace tandro
