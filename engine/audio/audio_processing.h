#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine/audio/audio_energy_record.h"
#include "engine/audio/audio_sample_stream.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

// The engine's audio processor as its users hold it, so that a caller may substitute its own.
class AudioProcessing {
public:
    virtual ~AudioProcessing() = default;
    // `length` samples from `startIndex`, zero-padded at the end; nothing when the start lies
    // outside the samples.
    virtual std::optional<MLMultiArray> padOrTrim(const std::vector<float>& samples, std::int64_t startIndex,
                                                  std::int64_t length) const = 0;

    // The live side: capture from a microphone into one growing 16 kHz mono sample buffer with
    // an energy record per captured buffer. A processor without a microphone keeps the
    // defaults below: empty buffers, and starts that fail with WhisperError.microphoneUnavailable.
    using AudioBufferCallback = std::function<void(const std::vector<float>&)>;

    // A copy of the samples captured since the last start, less any purged.
    virtual std::vector<float> audioSamples() const { return {}; }
    // Keeps only the newest `keepCount` samples (a negative count keeps none).
    virtual void purgeAudioSamples(std::int64_t keepCount) { (void)keepCount; }
    // Removes the oldest `count` samples (all of them when fewer are held) in one step, so
    // samples captured meanwhile are never lost; answers how many were removed.
    virtual std::size_t dropOldestAudioSamples(std::size_t count) {
        (void)count;
        return 0;
    }
    // A copy of the energy records, oldest first.
    virtual std::vector<AudioEnergyRecord> audioEnergy() const { return {}; }
    // The relative energy of every record, oldest first.
    virtual std::vector<float> relativeEnergy() const { return {}; }
    virtual int relativeEnergyWindow() const { return 20; }
    virtual void setRelativeEnergyWindow(int window) { (void)window; }
    virtual void startRecordingLive(std::optional<std::uint32_t> deviceId = std::nullopt,
                                    AudioBufferCallback callback = nullptr);
    virtual std::pair<AudioSampleStream, AudioSampleStream::Continuation> startStreamingRecordingLive(
        std::optional<std::uint32_t> deviceId = std::nullopt);
    virtual void pauseRecording() {}
    virtual void stopRecording() {}
    virtual void resumeRecordingLive(std::optional<std::uint32_t> deviceId = std::nullopt,
                                     AudioBufferCallback callback = nullptr);
    // Whether microphone capture is allowed.
    virtual bool requestRecordPermission() const { return false; }
};

}  // namespace murmelo
