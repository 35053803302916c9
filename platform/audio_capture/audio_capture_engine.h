#pragma once

#include <cstdint>
#include <functional>

#include "platform/audio_capture/capture_buffer.h"
#include "platform/audio_capture/capture_format.h"

namespace murmelo {

// A capture engine with one input and one tap on it: it captures from the system's default
// input unless told another device, and hands every captured buffer to the tap on its own
// audio thread, one buffer at a time, in capture order.
//
// Life cycle: install a tap, start (capturing), pause (the device stays open and nothing is
// delivered), start again, stop (the device is released). `removeTap` and `stop` wait for a
// tap call in progress, so once they return the tap is never called again.
class AudioCaptureEngine {
public:
    using TapBlock = std::function<void(const CaptureBuffer&)>;

    virtual ~AudioCaptureEngine() = default;

    // The format the current input device captures in; a channel count of 0 when there is no
    // input device.
    virtual CaptureFormat inputFormat() const = 0;
    // Makes the engine capture from the device with this registry id. Answers 0 on success,
    // another status when the device cannot be used (the engine keeps its current device).
    virtual int setCurrentDevice(std::uint32_t deviceId) = 0;

    // Replaces the tap. `bufferFrames` is the buffer size asked for (0: the engine's choice);
    // buffers may still arrive in other sizes.
    virtual void installTap(std::uint32_t bufferFrames, CaptureFormat format, TapBlock block) = 0;
    virtual void removeTap() = 0;

    // Starts or restarts capture. Throws AudioCaptureError when the input cannot be used.
    virtual void start() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    // Forgets the tap and any device state kept for a restart.
    virtual void reset() = 0;
    virtual bool isRunning() const = 0;
};

}  // namespace murmelo
