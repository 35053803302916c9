/*
 * Captures microphone audio through one PortAudio input stream and passes each buffer to the
 * installed tap. Installing a tap only stores it with its format and buffer size; the first start
 * opens the stream with them, and later starts resume it until it is closed. The tap and its
 * format are shared with PortAudio's callback thread under one mutex, while the control methods
 * rely on their caller not to run them at the same time.
 */
#include "platform/audio_capture/port_audio_capture_engine.h"

#include <portaudio.h>

#include <algorithm>
#include <string>

#include "platform/audio_capture/audio_capture_error.h"

namespace murmelo {

namespace {

// Null for an index out of range, which includes PortAudio's negative "no device", and for a
// device without inputs.
const PaDeviceInfo* inputInfo(int device) {
    if (device < 0 || device >= Pa_GetDeviceCount()) return nullptr;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    return info && info->maxInputChannels > 0 ? info : nullptr;
}

int streamCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags, void* userData) {
    // With non-interleaved samples PortAudio passes an array of plane pointers, one per channel,
    // hence the cast.
    if (input) static_cast<PortAudioCaptureEngine*>(userData)->deliver(static_cast<const float* const*>(input), frames);
    return paContinue;
}

AudioCaptureError failure(const std::string& what, PaError error) {
    return AudioCaptureError(what + " (" + Pa_GetErrorText(error) + ")");
}

}  // namespace

PortAudioCaptureEngine::PortAudioCaptureEngine() : device_(Pa_GetDefaultInputDevice()) {}

PortAudioCaptureEngine::~PortAudioCaptureEngine() { stop(); }

CaptureFormat PortAudioCaptureEngine::inputFormat() const {
    const PaDeviceInfo* info = inputInfo(device_);
    if (!info) return {};
    // Two channels at most: the engine reads the first one, and some drivers offer dozens.
    return CaptureFormat{info->defaultSampleRate, static_cast<std::uint32_t>(std::min(info->maxInputChannels, 2)), false};
}

int PortAudioCaptureEngine::setCurrentDevice(std::uint32_t deviceId) {
    // An id above the largest int would turn negative in the cast. A refused id leaves the stream
    // and the device as they were.
    if (deviceId > 0x7fffffffu || !inputInfo(static_cast<int>(deviceId))) {
        return paInvalidDevice;
    }
    if (stream_) closeStream();  // the next start opens the new device
    device_ = static_cast<int>(deviceId);
    return 0;
}

void PortAudioCaptureEngine::installTap(std::uint32_t bufferFrames, CaptureFormat format, TapBlock block) {
    std::lock_guard lock(tapMutex_);
    bufferFrames_ = bufferFrames;
    tapFormat_ = format;
    tap_ = std::move(block);
}

void PortAudioCaptureEngine::removeTap() {
    std::lock_guard lock(tapMutex_);
    // Waits for a tap call in progress, so it must not be called from inside the tap, which runs
    // with this mutex held.
    tap_ = nullptr;
}

void PortAudioCaptureEngine::start() {
    if (running_) return;
    if (!stream_) {
        const PaDeviceInfo* info = inputInfo(device_);
        if (!info) throw AudioCaptureError("No audio input device is available");
        CaptureFormat format;
        {
            std::lock_guard lock(tapMutex_);
            format = tapFormat_;
        }
        // A tap format without channels means the device's own: an 8-channel device at 48000 Hz is
        // opened with 2 channels at 48000.
        if (format.channelCount == 0) format = inputFormat();
        PaStreamParameters input{};
        input.device = device_;
        input.channelCount = static_cast<int>(format.channelCount);
        input.sampleFormat = paFloat32 | paNonInterleaved;
        input.suggestedLatency = info->defaultLowInputLatency;
        PaStream* stream = nullptr;
        const PaError error = Pa_OpenStream(&stream, &input, nullptr, format.sampleRate,
                                            bufferFrames_ == 0 ? paFramesPerBufferUnspecified : bufferFrames_,
                                            paClipOff, &streamCallback, this);
        if (error != paNoError) throw failure("The audio input could not be opened", error);
        stream_ = stream;
        // Stored before the stream starts, so the first callback already sees the channel count
        // the stream was opened with.
        std::lock_guard lock(tapMutex_);
        tapFormat_ = format;
    }
    const PaError error = Pa_StartStream(static_cast<PaStream*>(stream_));
    // The stream stays open after this failure, so another start tries again without reopening it.
    if (error != paNoError) throw failure("The audio input could not be started", error);
    running_ = true;
}

void PortAudioCaptureEngine::pause() {
    if (!stream_ || !running_) return;
    Pa_StopStream(static_cast<PaStream*>(stream_));  // returns after the last callback
    running_ = false;
}

void PortAudioCaptureEngine::stop() { closeStream(); }

void PortAudioCaptureEngine::reset() {
    // Closed before the mutex is taken: stopping waits for the running callback, which may itself
    // be waiting for that mutex.
    closeStream();
    std::lock_guard lock(tapMutex_);
    tap_ = nullptr;
}

// Does nothing without a stream, so stop, reset and the destructor can follow one another in any
// order.
void PortAudioCaptureEngine::closeStream() {
    if (!stream_) return;
    auto* stream = static_cast<PaStream*>(stream_);
    if (running_) Pa_StopStream(stream);
    Pa_CloseStream(stream);
    stream_ = nullptr;
    running_ = false;
}

void PortAudioCaptureEngine::deliver(const float* const* planes, unsigned long frames) {
    std::lock_guard lock(tapMutex_);
    if (!tap_) return;
    CaptureBuffer buffer;
    buffer.format = tapFormat_;
    buffer.frameLength = static_cast<std::uint32_t>(frames);
    // Copies the plane pointers, not the samples, so a tap that keeps audio has to copy it during
    // the call.
    buffer.channels.assign(planes, planes + tapFormat_.channelCount);
    tap_(buffer);
}

}  // namespace murmelo
