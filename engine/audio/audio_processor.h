#pragma once

#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/audio/audio_buffer.h"
#include "engine/audio/audio_converter.h"
#include "engine/audio/audio_device.h"
#include "engine/audio/audio_processing.h"
#include "engine/audio/audio_file.h"
#include "engine/audio/channel_mode.h"
#include "engine/audio/pixel_image.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

class AudioCaptureEngine;
class AudioCaptureSystem;

// One path's outcome in `loadAudioFiles`: its samples, or the error loading it raised.
struct AudioFileLoadResult {
    std::vector<float> samples;
    std::exception_ptr error;

    bool ok() const { return !error; }
    // The error's message, empty on success.
    std::string errorMessage() const;
};

// Turns audio files into what the engine hears: 16 kHz, one channel, 32-bit float samples.
// The file operations keep no state between calls; each call opens its own file.
//
// Conversion runs one stateful resampler over the whole requested range of a file: every
// source frame is fed exactly once and the resampler's tail is drained once at the end, so
// neither chunk nor window boundaries duplicate, drop or click the audio.
//
// An instance also captures the microphone (see the live side below and
// audio_processor_microphone.cpp).
class AudioProcessor : public AudioProcessing {
public:
    // On the machine's audio input (PortAudio, opened at the first microphone use).
    AudioProcessor();
    // On the given audio input side, for example a scripted one in tests.
    explicit AudioProcessor(std::shared_ptr<AudioCaptureSystem> captureSystem);
    // Stops a running capture first.
    ~AudioProcessor() override;
    AudioProcessor(const AudioProcessor&) = delete;
    AudioProcessor& operator=(const AudioProcessor&) = delete;

    static constexpr double kSampleRate = 16000.0;
    static constexpr double kLoadWindowSeconds = 600.0;
    static constexpr std::uint32_t kDefaultMaxReadFrameSize = 1323000;

    // The samples of [start, end) seconds of the file (whole file by default); times are taken
    // within 0 ... the file's duration, one that is not a number as 0. Fails with
    // WhisperError.loadAudioFailed("Resource path does not exist " + path) for a missing file
    // and with AudioFileError when the file is not audio.
    static std::vector<float> loadAudio(const std::string& path, const ChannelMode& channelMode = ChannelMode::sumChannels(),
                                        std::optional<double> startTime = 0.0, std::optional<double> endTime = std::nullopt);
    static AudioBuffer loadAudioBuffer(const std::string& path, const ChannelMode& channelMode = ChannelMode::sumChannels(),
                                       std::optional<double> startTime = std::nullopt,
                                       std::optional<double> endTime = std::nullopt,
                                       std::optional<std::uint32_t> maxReadFrameSize = std::nullopt);
    // `loadAudioBuffer` with all channels summed, run on a thread of its own.
    static std::future<AudioBuffer> loadAudioBufferAsync(const std::string& path);
    // Loads the paths concurrently; one result per path, in path order.
    static std::vector<AudioFileLoadResult> loadAudioFiles(const std::vector<std::string>& paths,
                                                           const ChannelMode& channelMode = ChannelMode::sumChannels());

    // A 16 kHz mono buffer of [start, end) seconds of an open file. With `stream`, conversion
    // continues that resampler and leaves its tail for the caller to drain; without, the call
    // uses a resampler of its own and drains it.
    static AudioBuffer readAudioFile(AudioFile& file, const ChannelMode& channelMode, std::optional<double> startTime,
                                     std::optional<double> endTime, std::optional<std::uint32_t> maxReadFrameSize,
                                     AudioConverter* stream = nullptr);
    // Reads `frameCount` frames (to the end when absent) from the file's position in pieces
    // of `maxReadFrameSize`, mixes each to mono and resamples it. Nothing on failure (logged).
    static std::optional<AudioBuffer> resampleAudioFile(AudioFile& file, std::uint32_t targetChannelCount,
                                                        const ChannelMode& channelMode,
                                                        std::optional<std::uint32_t> frameCount,
                                                        std::uint32_t maxReadFrameSize, double targetSampleRate,
                                                        AudioConverter* stream = nullptr);
    static std::optional<AudioBuffer> convertToMono(const AudioBuffer& buffer, const ChannelMode& channelMode);
    // Converts a whole buffer with a resampler of its own. Nothing on failure (logged).
    static std::optional<AudioBuffer> resampleBuffer(const AudioBuffer& buffer, double targetSampleRate,
                                                     std::uint32_t targetChannelCount);
    // Feeds the buffer once through the converter and drains it. Throws
    // WhisperError.audioProcessingFailed when the conversion fails.
    static AudioBuffer convertBuffer(const AudioBuffer& buffer, AudioConverter& converter);
    // Channel 0 as an array, copied in pieces of `pieceSize` frames.
    static std::vector<float> convertBufferToArray(const AudioBuffer& buffer, std::size_t pieceSize = 1024);
    // Float32 array of shape [length]: the samples from `startIndex`, zero-padded. Nothing
    // (logged) when the start lies outside the samples or the length is negative.
    static std::optional<MLMultiArray> padOrTrimArray(const std::vector<float>& samples, std::int64_t startIndex,
                                                      std::int64_t length);

    std::optional<MLMultiArray> padOrTrim(const std::vector<float>& samples, std::int64_t startIndex,
                                          std::int64_t length) const override {
        return padOrTrimArray(samples, startIndex, length);
    }

    // Root-mean-square.
    static float calculateAverageEnergy(const std::vector<float>& samples);
    // (root-mean-square, largest magnitude, smallest magnitude).
    static std::tuple<float, float, float> calculateEnergy(const std::vector<float>& samples);
    // Loudness in 0 ... 1 between the reference level (-60 dB when absent) and 0 dB.
    static float calculateRelativeEnergy(const std::vector<float>& samples, std::optional<float> reference = std::nullopt);
    // One flag per chunk: chunk i covers [i × frameLength, i × frameLength + frameLength +
    // frameOverlap) clipped to the samples; true when its RMS exceeds the threshold.
    static std::vector<bool> calculateVoiceActivityInChunks(const std::vector<float>& samples, int chunkCount,
                                                            int frameLength, int frameOverlap, float energyThreshold);
    static bool isVoiceDetected(const std::vector<float>& relativeEnergies, float nextBufferInSeconds,
                                float silenceThreshold);

    // Voice test over energy records of any duration: looks at the records covering the last
    // `nextBufferInSeconds` (counted by each record's own duration), leaves out their newest
    // second when they span more than two, and answers whether any of the rest exceeds the
    // threshold.
    static bool isVoiceDetected(const std::vector<AudioEnergyRecord>& records, float nextBufferInSeconds,
                                float silenceThreshold);

    // The live side ----------------------------------------------------------------------
    //
    // Each captured buffer is converted to 16 kHz mono by one stateful resampler kept for the
    // capture (no seams between buffers), silenced when input is suppressed, appended to the
    // sample buffer and measured. The tap runs on the capture engine's audio thread; the
    // sample buffer and energy records are shielded by one lock, so other threads may read and
    // purge them at any time. The buffer callback runs on the audio thread, outside that lock;
    // it must not start, stop, pause or resume the capture (those wait for the audio thread).

    static constexpr int kNoiseFloorRecords = 20;

    std::vector<float> audioSamples() const override;
    void purgeAudioSamples(std::int64_t keepCount) override;
    std::size_t dropOldestAudioSamples(std::size_t count) override;
    std::vector<AudioEnergyRecord> audioEnergy() const override;
    std::vector<float> relativeEnergy() const override;
    int relativeEnergyWindow() const override;
    void setRelativeEnergyWindow(int window) override;
    std::optional<std::uint32_t> lastInputDevice() const;
    // Whether a capture engine is set up (capturing or paused).
    bool hasAudioEngine() const;
    int minBufferLength() const;
    void setMinBufferLength(int frames);
    bool isInputSuppressed() const;
    void setInputSuppressed(bool suppressed);
    void setAudioBufferCallback(AudioBufferCallback callback);

    // Empties the samples and energy records and captures from the device (the default input
    // when absent). A capture already set up is torn down first, so two captures never feed
    // one buffer.
    void startRecordingLive(std::optional<std::uint32_t> deviceId = std::nullopt,
                            AudioBufferCallback callback = nullptr) override;
    // A stream of every captured buffer; ending the stream stops the capture. A failed start
    // finishes the stream with its error.
    std::pair<AudioSampleStream, AudioSampleStream::Continuation> startStreamingRecordingLive(
        std::optional<std::uint32_t> deviceId = std::nullopt) override;
    void pauseRecording() override;
    // Tears the capture down; samples, energy records and the callback remain.
    void stopRecording() override;
    // Restarts a paused capture on the same device; on another device the old capture is torn
    // down and a new one set up, and that device becomes the last input device. A given
    // callback replaces the stored one. Samples and energy records remain.
    void resumeRecordingLive(std::optional<std::uint32_t> deviceId = std::nullopt,
                             AudioBufferCallback callback = nullptr) override;
    // Granted when the audio input side has an input device.
    bool requestRecordPermission() const override;

    // A started capture engine with this processor's tap. Throws
    // WhisperError.audioProcessingFailed when no format or converter can be made, and the
    // engine's error when it cannot start.
    std::unique_ptr<AudioCaptureEngine> setupEngine(std::optional<std::uint32_t> deviceId);
    // The bookkeeping of one captured 16 kHz buffer; `suppressed` marks a buffer silenced by
    // input suppression, which the noise floor leaves out.
    void processBuffer(const std::vector<float>& samples, bool suppressed = false);

    // Input-capable devices of the machine (or of the given input side), in the system's order.
    static std::vector<AudioDevice> getAudioDevices();
    static std::vector<AudioDevice> getAudioDevices(const AudioCaptureSystem& system);
    // Makes the engine capture from the device; failures are logged and capture stays on the
    // engine's current device.
    static void assignAudioInput(AudioCaptureEngine& engine, std::uint32_t deviceId);
    // Sample ranges [start, end) with voice, by the energy detector at 0.1 s frames.
    static std::vector<std::pair<std::size_t, std::size_t>> calculateNonSilentChunks(const std::vector<float>& samples);

    // An image over 32-bit pixel words (width and height truncated to integers). Nothing when
    // the sizes are not positive or the pixels do not cover width × height.
    static std::optional<PixelImage> imageFromPixels(const std::vector<std::uint32_t>& pixels, double width, double height);

private:
    struct Live;
    std::shared_ptr<Live> live_;
};

}  // namespace murmelo
