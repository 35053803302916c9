#pragma once

#include <cstddef>
#include <functional>

namespace tandro {

// Where a player's samples go. The output pulls interleaved 32-bit float frames
// through the render function it was started with, from a thread of its own
// choosing, until it is stopped or render gives fewer frames than asked for
// (the end of the audio).
class AudioOutput {
public:
    // Fills up to `frames` frames at `interleaved`; answers how many it filled.
    using Render = std::function<std::size_t(float* interleaved, std::size_t frames)>;

    virtual ~AudioOutput() = default;

    // Begins pulling. Answers false when the output cannot play this format.
    virtual bool start(int sampleRate, int channels, Render render) = 0;
    // Stops pulling; once it returns, no render call is running or will run.
    virtual void stop() = 0;
};

}  // namespace tandro
