#pragma once

#include "platform/audio_recording/audio_capture_source.h"
#include "platform/audio_recording/audio_recorder_settings.h"
#include "platform/audio_recording/paused_spans.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tandro {

// A recorder could not be made for its file (folder missing, file not
// writable, unsupported settings). `code` is the system's error when the file
// itself could not be written (no space, folder gone), else empty.
class AudioRecorderError : public std::runtime_error {
public:
    explicit AudioRecorderError(const std::string& what, std::error_code code = {})
        : std::runtime_error(what), code_(code) {}
    const std::error_code& code() const { return code_; }

private:
    std::error_code code_;
};

// Records the samples of a capture source into one AAC M4A file.
//
// The file is opened when the recorder is made; `record` makes it the
// source's sink, and it stays so until `stop`. Pauses act on capture time
// (the time each piece of the source was captured, see AudioCaptureSource),
// not on when the sound arrives: `pause` at a capture time leaves out the
// sound captured from then on, and `resume` takes it again from its capture
// time, in the same file without a gap in its timeline. Sound captured before
// a pause is written even when it arrives during the pause or after it (a
// source may hand its sound on late), and sound captured inside a pause is
// left out whenever it arrives; the pauses of the same recording before this
// file (`leftOut`) count too. `stop` encodes what is left and finishes the
// file: once it returns, the file is complete and readable; stop the source
// first, so the sound it still holds back reaches the file. Metering measures
// the average power of the samples taken since the previous `updateMeters`.
//
// Call the operations from one thread (the owner's); encoding runs on the
// source's delivery thread.
class AudioRecorder {
public:
    AudioRecorder(std::filesystem::path url, const AudioRecorderSettings& settings,
                  std::shared_ptr<AudioCaptureSource> source, PausedSpans leftOut = {});
    ~AudioRecorder();
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // Starts taking samples, starting the source when it is not running. Answers false when the
    // source cannot start (see `lastError`) or the recorder was stopped; does nothing once taking.
    bool record();
    // Leaves out the sound captured from `at` on (seconds on the source's capture clock) until
    // `resume`. Does nothing unless recording.
    void pause(double at);
    // Takes the sound captured from `at` on again. Does nothing unless paused.
    void resume(double at);
    // Finishes the file. Safe to call more than once.
    void stop();

    // Recording and not paused.
    bool isRecording() const { return recording_; }
    bool isStopped() const { return stopped_; }
    const std::filesystem::path& url() const { return url_; }
    // Seconds of audio taken so far (what the pauses left out not counted).
    double currentTime() const;
    // The reason of the last failure of `record` or of writing the file; empty when none.
    std::string lastError() const;
    // Whether writing the file failed (while taking samples or finishing it),
    // with the system's error when there is one (an empty code otherwise).
    std::optional<std::error_code> writeError() const;
    // Called once, on the source's delivery thread, when writing the file first
    // fails while samples are taken (each half-second fragment goes to disk as
    // it is complete, so a full disk is seen within about half a second). Set
    // it before `record`.
    void setWriteFailureHandler(std::function<void()> handler);

    bool isMeteringEnabled() const { return meteringEnabled_; }
    void setMeteringEnabled(bool enabled) { meteringEnabled_ = enabled; }
    // Takes the power of the samples received since the last call.
    void updateMeters();
    // Average power in dBFS of the last metering window: 0 for a full-scale
    // square wave, -160 for silence or when metering is off. Only channel 0 exists.
    float averagePower(int channel) const;

private:
    struct Encoder;

    void take(const float* samples, std::size_t count, double capturedAt);
    // Encodes and meters samples taken; with mutex_ held. Answers the write failure's handler the first time writing fails.
    std::function<void()> write(const float* samples, std::size_t count);

    std::filesystem::path url_;
    std::shared_ptr<AudioCaptureSource> source_;
    std::unique_ptr<Encoder> encoder_;
    mutable std::mutex mutex_;  // guards the encoder, the meter sums and the error
    double sampleRate_ = 48000.0;
    PausedSpans leftOut_;  // guarded by mutex_
    std::atomic<bool> taking_{false};     // the source's sink, from `record` to `stop`
    std::atomic<bool> recording_{false};  // taking and not paused
    std::atomic<bool> stopped_{false};
    std::atomic<bool> meteringEnabled_{false};
    double meterSumSquares_ = 0.0;
    std::int64_t meterCount_ = 0;
    float averagePower_ = -160.0f;
    std::string lastError_;
    std::optional<std::error_code> writeError_;
    std::function<void()> writeFailureHandler_;
};

}  // namespace tandro
