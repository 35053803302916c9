/*
 * Plays audio on the default device by running a thread that renders a block and writes it to a
 * blocking PortAudio stream, until a stop is requested or a block comes back short. The stream and
 * the library stay open after the thread ends by itself; stop() joins the thread and releases
 * both.
 */
#include "platform/audio_playback/port_audio_output.h"

#include <portaudio.h>

#include "platform/port_audio/port_audio_library.h"

#include <vector>

namespace tandro {

PortAudioOutput::~PortAudioOutput() {
    stop();
}

bool PortAudioOutput::start(int sampleRate, int channels, Render render) {
    // A thread that reached the end is still joinable, and assigning over it would terminate the
    // program.
    stop();
    if (sampleRate < 1 || channels < 1) return false;
    if (PortAudioLibrary::initialize() != paNoError) return false;
    initialized_ = true;
    PaStream* stream = nullptr;
    // No input channels and no callback, which selects PortAudio's blocking writes.
    if (Pa_OpenDefaultStream(&stream, 0, channels, paFloat32, sampleRate, kFramesPerBlock, nullptr, nullptr) !=
            paNoError ||
        Pa_StartStream(stream) != paNoError) {
        // The stream is set when opening worked but starting failed.
        if (stream) Pa_CloseStream(stream);
        Pa_Terminate();
        initialized_ = false;
        return false;
    }
    stream_ = stream;
    stopRequested_ = false;
    reachedEnd_ = false;
    thread_ = std::thread([this, stream, channels, render = std::move(render)] {
        std::vector<float> block(kFramesPerBlock * static_cast<std::size_t>(channels));
        while (!stopRequested_) {
            const std::size_t got = render(block.data(), kFramesPerBlock);
            // Blocks until the device has taken the data, which paces the loop.
            if (got > 0) Pa_WriteStream(stream, block.data(), static_cast<unsigned long>(got));
            if (got < kFramesPerBlock) {  // the end of the audio
                reachedEnd_ = true;
                break;
            }
        }
    });
    return true;
}

void PortAudioOutput::stop() {
    stopRequested_ = true;
    // Joined before the stream is closed, so no write can hit a closed stream; the caller must not
    // hold a lock that render needs.
    if (thread_.joinable()) thread_.join();
    closeStream();
}

void PortAudioOutput::closeStream() {
    if (stream_) {
        auto* stream = static_cast<PaStream*>(stream_);
        // At the end of the audio the written blocks play out; a stop asked
        // for mid-way is immediate.
        if (reachedEnd_) {
            Pa_StopStream(stream);
        } else {
            Pa_AbortStream(stream);
        }
        Pa_CloseStream(stream);
        stream_ = nullptr;
    }
    if (initialized_) {
        Pa_Terminate();
        initialized_ = false;
    }
}

}  // namespace tandro
