#include "platform/audio_recording/port_audio_capture_source.h"

#include <portaudio.h>

#include <string>
#include <vector>

namespace tandro {

namespace {

[[noreturn]] void failWith(const std::string& what, PaError error) {
    throw AudioCaptureError("Could not start recording from the microphone: " + what + " (" +
                            Pa_GetErrorText(error) + ").");
}

}  // namespace

PortAudioCaptureSource::~PortAudioCaptureSource() {
    stop();
}

void PortAudioCaptureSource::start() {
    if (stream_) return;
    PaError error = Pa_Initialize();
    if (error != paNoError) failWith("the audio system is not available", error);

    const PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) {
        Pa_Terminate();
        throw AudioCaptureError("Could not start recording from the microphone: no audio input device was found.");
    }
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = 1;
    input.sampleFormat = paFloat32;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    input.suggestedLatency = info ? info->defaultLowInputLatency : 0.05;

    PaStream* stream = nullptr;
    error = Pa_OpenStream(&stream, &input, nullptr, kSampleRate, kFramesPerRead, paClipOff, nullptr, nullptr);
    if (error != paNoError) {
        Pa_Terminate();
        failWith("the input device could not be opened", error);
    }
    error = Pa_StartStream(stream);
    if (error != paNoError) {
        Pa_CloseStream(stream);
        Pa_Terminate();
        failWith("the input device is busy or access was denied", error);
    }
    stream_ = stream;
    stopRequested_ = false;
    reader_ = std::thread([this] { readLoop(); });
}

void PortAudioCaptureSource::readLoop() {
    std::vector<float> buffer(kFramesPerRead);
    auto* stream = static_cast<PaStream*>(stream_);
    while (!stopRequested_) {
        const PaError error = Pa_ReadStream(stream, buffer.data(), kFramesPerRead);
        // An overflow lost some input but the samples read are good.
        if (error != paNoError && error != paInputOverflowed) {
            if (!stopRequested_) {
                slot_.reportFailure(std::string("Recording stopped: the microphone stopped delivering audio (") +
                                    Pa_GetErrorText(error) + ").");
            }
            break;
        }
        slot_.deliver(buffer.data(), buffer.size());
    }
}

void PortAudioCaptureSource::stop() {
    if (!stream_) return;
    stopRequested_ = true;
    if (reader_.joinable()) reader_.join();
    auto* stream = static_cast<PaStream*>(stream_);
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    Pa_Terminate();
    stream_ = nullptr;
    slot_.clearAll();
}

}  // namespace tandro
