#include "platform/audio_recording/port_audio_capture_source.h"

#include <portaudio.h>

#include "platform/port_audio/port_audio_library.h"

#include <mutex>
#include <string>
#include <vector>

namespace tandro {

namespace {

// PortAudio's set-up and tear-down are process-wide: one at a time.
std::mutex& portAudioLock() {
    static std::mutex lock;
    return lock;
}

std::string startFailure(const std::string& what, PaError error) {
    return "Could not start recording from the microphone: " + what + " (" + Pa_GetErrorText(error) + ").";
}

// Opens and starts the default input; answers the stream, or null with `failure` set.
PaStream* openDefaultInput(std::string& failure) {
    std::lock_guard lock(portAudioLock());
    PaError error = PortAudioLibrary::initialize();
    if (error != paNoError) {
        failure = startFailure("the audio system is not available", error);
        return nullptr;
    }
    const PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) {
        Pa_Terminate();
        failure = "Could not start recording from the microphone: no audio input device was found.";
        return nullptr;
    }
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = 1;
    input.sampleFormat = paFloat32;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    input.suggestedLatency = info ? info->defaultLowInputLatency : 0.05;

    PaStream* stream = nullptr;
    error = Pa_OpenStream(&stream, &input, nullptr, PortAudioCaptureSource::kSampleRate,
                          PortAudioCaptureSource::kFramesPerRead, paClipOff, nullptr, nullptr);
    if (error != paNoError) {
        Pa_Terminate();
        failure = startFailure("the input device could not be opened", error);
        return nullptr;
    }
    error = Pa_StartStream(stream);
    if (error != paNoError) {
        Pa_CloseStream(stream);
        Pa_Terminate();
        failure = startFailure("the input device is busy or access was denied", error);
        return nullptr;
    }
    return stream;
}

void closeInput(PaStream* stream) {
    std::lock_guard lock(portAudioLock());
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    Pa_Terminate();
}

}  // namespace

PortAudioCaptureSource::~PortAudioCaptureSource() {
    stop();
    // The last owner was the reading thread's own (see start): it ends right
    // after this, with nothing of the source left to touch.
    if (reader_.joinable()) reader_.detach();
}

void PortAudioCaptureSource::start() {
    if (running_) return;
    if (reader_.joinable() && reader_.get_id() == std::this_thread::get_id()) {
        reader_.detach();  // restarted from the failure handler: this thread only returns now
    }
    finishReader();  // a run that ended on its own (a failure)
    running_ = true;
    auto stopRequested = std::make_shared<std::atomic<bool>>(false);
    stopRequested_ = stopRequested;
    // The thread keeps a shared owner alive until it has closed the device.
    std::shared_ptr<PortAudioCaptureSource> keepAlive = weak_from_this().lock();
    reader_ = std::thread([this, keepAlive, stopRequested] { run(stopRequested); });
}

void PortAudioCaptureSource::run(const std::shared_ptr<std::atomic<bool>>& stopRequested) {
    std::string failure;
    PaStream* stream = openDefaultInput(failure);
    if (!stream) {
        if (!*stopRequested) {
            running_ = false;
            slot_.reportFailure(failure);
        }
        return;
    }
    std::vector<float> buffer(kFramesPerRead);
    while (!*stopRequested) {
        const PaError error = Pa_ReadStream(stream, buffer.data(), kFramesPerRead);
        // An overflow lost some input but the samples read are good.
        if (error != paNoError && error != paInputOverflowed) {
            if (!*stopRequested) {
                running_ = false;
                slot_.reportFailure(std::string("Recording stopped: the microphone stopped delivering audio (") +
                                    Pa_GetErrorText(error) + ").");
            }
            break;
        }
        if (*stopRequested) break;
        slot_.deliver(buffer.data(), buffer.size());
    }
    closeInput(stream);
}

void PortAudioCaptureSource::stop() {
    if (stopRequested_) *stopRequested_ = true;
    stopRequested_.reset();
    running_ = false;
    slot_.clearAll();
    finishReader();
}

void PortAudioCaptureSource::finishReader() {
    // On the reading thread itself (stop from the failure handler or the sink)
    // it cannot wait for itself: it sees the stop request, and the next start,
    // stop or the destructor on another thread waits for it.
    if (!reader_.joinable() || reader_.get_id() == std::this_thread::get_id()) return;
    reader_.join();
}

}  // namespace tandro
