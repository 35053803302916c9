#pragma once

#include "platform/audio_playback/audio_output.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tandro {

// Plays one audio file with a speed control that keeps the pitch: the file is
// decoded with FFmpeg and time-stretched by libavfilter's `atempo` filter, and
// the result goes to an `AudioOutput` (the default device through PortAudio,
// or a test's null output).
//
// Times are positions in the file, in seconds. The controls (play, pause,
// stop, seek, rate) are called from one thread, usually the UI thread; the
// output pulls samples from its own thread. A player that reaches the end of
// the file stops by itself: `isPlaying()` turns false and `currentTime()`
// reads the duration; the next `play()` starts over from the beginning.
class AudioPlayer {
public:
    // Rates the time-stretch filter accepts.
    static constexpr float kMinimumRate = 0.5f;
    static constexpr float kMaximumRate = 2.0f;

    // A player of `file` writing to `output` (PortAudio's default device when
    // none is given). Answers null, with the reason in `error` when given, when
    // the file cannot be opened, holds no decodable audio or declares a sample
    // rate outside the supported range (UnsupportedSampleRateError): the
    // time-stretch filter has no window below it and grows without bound above.
    static std::unique_ptr<AudioPlayer> open(const std::filesystem::path& file,
                                             std::unique_ptr<AudioOutput> output = nullptr,
                                             std::string* error = nullptr);

    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    double duration() const;
    double currentTime() const;
    // Moves to `seconds`, clamped to 0...duration (not a number: 0). A playing
    // player goes on from there.
    void setCurrentTime(double seconds);

    // The speed control answers `setRate` only once switched on; off, the
    // player plays at 1.
    bool enableRate() const;
    void setEnableRate(bool enabled);
    float rate() const;
    // Clamped to kMinimumRate...kMaximumRate (not a number leaves the rate as it
    // is); applies at once while playing.
    void setRate(float rate);

    // Starts (or resumes) playback; false when the output cannot start.
    bool play();
    // Pauses; the position stays.
    void pause();
    // Stops the output; the position stays (like pause, but the output lets go
    // of the device).
    void stop();
    bool isPlaying() const;

private:
    struct State;
    explicit AudioPlayer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tandro
