#pragma once

#include <cstdint>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/audio_buffer.h"
#include "engine/audio_converter.h"
#include "engine/audio_processing.h"
#include "engine/audio_file.h"
#include "engine/channel_mode.h"
#include "engine/pixel_image.h"
#include "platform/ml/ml_multi_array.h"

namespace murmelo {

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
class AudioProcessor : public AudioProcessing {
public:
    static constexpr double kSampleRate = 16000.0;
    static constexpr double kLoadWindowSeconds = 600.0;
    static constexpr std::uint32_t kDefaultMaxReadFrameSize = 1323000;

    // The samples of [start, end) seconds of the file (whole file by default). Fails with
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

    // An image over 32-bit pixel words (width and height truncated to integers). Nothing when
    // the sizes are not positive or the pixels do not cover width × height.
    static std::optional<PixelImage> imageFromPixels(const std::vector<std::uint32_t>& pixels, double width, double height);
};

}  // namespace murmelo
