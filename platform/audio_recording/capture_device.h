#pragma once

#include <cstdint>
#include <string>

namespace tandro {

// One opened input of a sound device, used by a capture source's reading
// thread: opened, read with blocking reads, closed, all on that thread. Any
// of these may take long or never return when the device or the sound server
// stops answering; the source never waits for them elsewhere.
class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;

    // Opens and starts the input. Answers false with `failure` set, in words
    // a user can act on, when it cannot be used.
    virtual bool open(std::string& failure) = 0;
    // Blocks until `frames` mono samples are in `buffer`. Answers false with
    // `failure` set when the input stopped delivering.
    virtual bool read(float* buffer, unsigned long frames, std::string& failure) = 0;
    // Seconds from the input to a read, as the opened input reports them (0 when it does not).
    virtual double latencySeconds() const { return 0.0; }
    // Frames ready to be read now, without blocking (negative when not known).
    virtual long framesWaiting() { return -1; }
    // Stops and closes an opened input.
    virtual void close() = 0;
};

}  // namespace tandro
