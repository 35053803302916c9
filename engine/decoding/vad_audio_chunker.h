#pragma once

#include <memory>

#include "engine/audio/voice_activity_detector.h"
#include "engine/decoding/audio_chunking.h"

namespace murmelo {

// Cuts at the longest pause in the second half of each window.
//
// Each clip of the options (the whole recording without clip times; clip ends past the audio are
// clamped to it) is walked window by window: a window that reaches the clip's end ends there,
// otherwise it is cut in the middle of the longest silent run of its second half (at the window's
// end when there is none). A remainder of at most `windowPadding` samples is not cut off on its
// own: it joins the previous chunk of its clip when that stays within one window, else it becomes
// a short chunk of its own, so no audio is left out.
class VADAudioChunker : public AudioChunking {
public:
    // Without a detector, an EnergyVAD with the engine's defaults.
    explicit VADAudioChunker(int windowPadding = 16000, std::shared_ptr<const VoiceActivityDetector> vad = nullptr);

    int windowPadding() const { return windowPadding_; }
    const std::shared_ptr<const VoiceActivityDetector>& vad() const { return vad_; }

    // Samples that fit one window give one chunk at 0. Fails with WhisperError
    // audioProcessingFailed "startIndex is outside the buffer size" when a clip starts past the
    // audio.
    std::vector<AudioChunk> chunkAll(const std::vector<float>& samples, int maxChunkLength,
                                     const std::optional<DecodingOptions>& options) const override;

private:
    int windowPadding_;
    std::shared_ptr<const VoiceActivityDetector> vad_;
};

}  // namespace murmelo
