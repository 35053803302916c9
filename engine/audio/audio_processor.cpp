/*
 * Turns audio files and buffers into 16 kHz mono float samples and computes simple energy measures
 * over such samples. A load checks that the path exists, opens the file, turns times into frame
 * numbers, then either reads the frames directly or sends them piece by piece through a mono mix
 * and a resampler. The resampler carries state from piece to piece, so pieces must arrive in file
 * order and whoever created it drains it once after the last. The file loaders report failure by
 * throwing, whereas the resampling helpers that return an optional log the reason and return
 * nothing. The functions hold no shared state, which lets several loads run on different threads
 * at once.
 */
#include "engine/audio/audio_processor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "engine/support/logging.h"
#include "engine/whisper_error.h"

namespace murmelo {

namespace {

std::string twoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string number(double value) { return log_text::describeFloating(value); }

// Adds up in double, because a float total over millions of samples would swallow small squares.
// An empty range gives 0 instead of dividing by zero.
float rootMeanSquare(const float* samples, std::size_t count) {
    if (count == 0) return 0.0f;
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
}

// A sample that is not a number never replaces the peak, because std::max keeps its first argument
// when the comparison is false.
float maximumMagnitude(const float* samples, std::size_t count) {
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// The error_code overload does not throw: a path that cannot be examined counts as missing and
// ends in the same loadAudioFailed.
void requireFile(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        throw WhisperError::loadAudioFailed("Resource path does not exist " + path);
    }
}

// The frame at `seconds` truncated toward zero, within 0 ... total: a time before
// the start, past the end or not a number has no frame number of its own.
std::int64_t frameAt(double seconds, double rate, std::int64_t total) {
    const double frame = seconds * rate;
    // Written as a negated comparison so that a value that is not a number also lands on frame 0.
    if (!(frame > 0.0)) return 0;
    // Must come before the cast, since converting a double beyond the int64 range is undefined.
    // For example, 1.5 s at 44100 Hz is frame 66150, but a file of 50000 frames yields 50000.
    if (frame >= static_cast<double>(total)) return total;
    return static_cast<std::int64_t>(frame);
}

// A time of the file within 0 ... duration, as the transcription's clip times are taken: one that
// is not a number counts as 0, and infinite or huge ones end at the file's bounds, so the reserved
// size and the windows below stay those of the file.
double secondsWithin(double seconds, double duration) { return std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, duration); }

bool isEngineFormat(const AudioFile& file) { return file.sampleRate() == AudioProcessor::kSampleRate && file.channelCount() == 1; }

}  // namespace

std::string AudioFileLoadResult::errorMessage() const {
    return error ? describeError(error, "Unknown error") : std::string();
}

// Works through the range in windows of at most 600 s, so the source audio is never held in memory
// as a whole; a 1500 s file is read as 0 to 600, 600 to 1200 and 1200 to 1500. An error from
// opening the file passes through as AudioFileError, while later failures become WhisperError.
std::vector<float> AudioProcessor::loadAudio(const std::string& path, const ChannelMode& channelMode,
                                             std::optional<double> startTime, std::optional<double> endTime) {
    requireFile(path);
    AudioFile file(path);
    const double duration = static_cast<double>(file.length()) / file.sampleRate();
    const double start = secondsWithin(startTime.value_or(0.0), duration);
    const double end = endTime ? secondsWithin(*endTime, duration) : duration;
    // Covers an empty file, a reversed range and a start at or past the end; all give an empty
    // result, not an error.
    if (start >= end) return {};

    // One resampler for the whole range: windows continue it, the tail is drained at the end.
    std::unique_ptr<AudioConverter> stream;
    // Uses the same test as the direct path in readAudioFile. If the two differed, windows would
    // be resampled without this shared converter, each starting afresh. The input is declared as
    // one channel because mixing to mono happens before resampling.
    if (!isEngineFormat(file)) {
        stream = AudioConverter::create({file.sampleRate(), 1}, {kSampleRate, 1});
        if (!stream) {
            Logging::error("Failed to create audio converter");
            throw WhisperError::loadAudioFailed("Failed to process audio buffer");
        }
    }
    std::vector<float> samples;
    samples.reserve(static_cast<std::size_t>((end - start) * kSampleRate) + 16);
    // Each window ends on the very double the next one starts with, and both go through frameAt,
    // so they map to the same frame and no frame is skipped or read twice.
    for (double windowStart = start; windowStart < end;) {
        const double windowEnd = std::min(end, windowStart + kLoadWindowSeconds);
        {
            const AudioBuffer buffer = readAudioFile(file, channelMode, windowStart, windowEnd, std::nullopt, stream.get());
            const std::vector<float> piece = convertBufferToArray(buffer, 1024);
            samples.insert(samples.end(), piece.begin(), piece.end());
        }
        windowStart = windowEnd;
    }
    // The resampler still holds the last output frames after the final window. Draining it
    // earlier, between windows, would end the continuous conversion.
    if (stream) {
        std::vector<std::vector<float>> tail;
        if (!stream->drain(tail)) {
            Logging::error("Failed to resample audio chunk");
            throw WhisperError::loadAudioFailed("Failed to process audio buffer");
        }
        samples.insert(samples.end(), tail[0].begin(), tail[0].end());
    }
    return samples;
}

// Reads the range as one piece of work with a resampler of its own, without the windows of
// loadAudio. Times are limited to the file by frameAt, so a reversed range gives an empty buffer.
AudioBuffer AudioProcessor::loadAudioBuffer(const std::string& path, const ChannelMode& channelMode,
                                            std::optional<double> startTime, std::optional<double> endTime,
                                            std::optional<std::uint32_t> maxReadFrameSize) {
    requireFile(path);
    AudioFile file(path);
    return readAudioFile(file, channelMode, startTime, endTime, maxReadFrameSize);
}

std::future<AudioBuffer> AudioProcessor::loadAudioBufferAsync(const std::string& path) {
    // The path is captured by copy because the caller's string may be gone before the thread reads
    // it. The future comes from std::async, so destroying it waits for the load to finish.
    return std::async(std::launch::async, [path] {
        return loadAudioBuffer(path, ChannelMode::sumChannels(), 0.0, std::nullopt, std::nullopt);
    });
}

std::vector<AudioFileLoadResult> AudioProcessor::loadAudioFiles(const std::vector<std::string>& paths,
                                                                const ChannelMode& channelMode) {
    // At most 16 files are decoded at the same time; each worker takes the next path.
    std::vector<AudioFileLoadResult> results(paths.size());
    // The atomic increment hands each index to exactly one worker, so each result slot has a
    // single writer and needs no lock.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            // Catching inside the loop keeps a failure in its own slot; the worker goes on to the
            // next path and the other files still load.
            try {
                results[i].samples = loadAudio(paths[i], channelMode, 0.0, std::nullopt);
            } catch (...) {
                results[i].error = std::current_exception();
            }
        }
    };
    // Three paths start three workers and forty start sixteen; an empty list starts none and
    // returns an empty result.
    const std::size_t workers = std::min<std::size_t>(paths.size(), 16);
    std::vector<std::future<void>> running;
    for (std::size_t w = 0; w < workers; ++w) running.push_back(std::async(std::launch::async, work));
    // The workers refer to the local variables above, so all of them must have finished before the
    // results are returned.
    for (auto& worker : running) worker.get();
    return results;
}

AudioBuffer AudioProcessor::readAudioFile(AudioFile& file, const ChannelMode& channelMode, std::optional<double> startTime,
                                          std::optional<double> endTime, std::optional<std::uint32_t> maxReadFrameSize,
                                          AudioConverter* stream) {
    const double sourceRate = file.sampleRate();
    const std::uint32_t sourceChannels = file.channelCount();
    const std::int64_t total = file.length();
    // Frame counts are narrowed to 32 bits further down, so the whole file must fit even when only
    // a short range is wanted. The limit of 4294967295 frames is about 27 hours at 44100 Hz.
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        throw WhisperError::loadAudioFailed("Audio file is too long to load");
    }
    const std::int64_t startFrame = frameAt(startTime.value_or(0.0), sourceRate, total);
    const std::int64_t endFrame = endTime ? frameAt(*endTime, sourceRate, total) : total;
    // A reversed range becomes zero frames, which keeps the unsigned casts below from wrapping to
    // a huge count.
    const std::int64_t frameCount = std::max<std::int64_t>(0, endFrame - startFrame);
    // Needed by both branches: the direct read and resampleAudioFile start at the file's current
    // position.
    file.setFramePosition(startFrame);

    std::optional<AudioBuffer> result;
    // Audio already at 16 kHz mono is read as it is; the channel mode, the piece size and the
    // given stream play no part here.
    if (sourceRate == kSampleRate && sourceChannels == 1) {
        AudioBuffer buffer(file.processingFormat(), static_cast<std::uint32_t>(frameCount));
        try {
            file.read(buffer, static_cast<std::uint32_t>(frameCount));
        } catch (const std::exception& e) {
            throw WhisperError::loadAudioFailed(std::string("Failed to read audio file: ") + e.what());
        }
        result = std::move(buffer);
    } else {
        result = resampleAudioFile(file, 1, channelMode, static_cast<std::uint32_t>(frameCount),
                                   maxReadFrameSize.value_or(kDefaultMaxReadFrameSize), kSampleRate, stream);
        if (!result) throw WhisperError::loadAudioFailed("Failed to process audio buffer");
    }

    // The check spares building the messages when debug output is off.
    if (Logging::shouldWrite(Logging::LogType::debug)) {
        Logging::debug("Audio source details - Sample Rate: " + number(sourceRate) + " Hz, Channel Count: " +
                       std::to_string(sourceChannels) + ", Frame Length: " + std::to_string(total) +
                       ", Duration: " + number(static_cast<double>(total) / sourceRate) + "s");
        const double rate = result->format().sampleRate;
        Logging::debug("Audio buffer details - Sample Rate: " + number(rate) + " Hz, Channel Count: " +
                       std::to_string(result->format().channelCount) + ", Frame Length: " +
                       std::to_string(result->frameLength()) + ", Duration: " +
                       number(static_cast<double>(result->frameLength()) / rate) + "s");
        Logging::logMemoryUsage("After loadAudio function");
    }
    return std::move(*result);
}

// Reads, mixes and resamples one piece at a time, so memory for source audio stays bounded by
// maxReadFrameSize. Any failure abandons the output gathered so far; the file position and a
// passed stream have by then already moved on.
std::optional<AudioBuffer> AudioProcessor::resampleAudioFile(AudioFile& file, std::uint32_t targetChannelCount,
                                                             const ChannelMode& channelMode,
                                                             std::optional<std::uint32_t> frameCount,
                                                             std::uint32_t maxReadFrameSize, double targetSampleRate,
                                                             AudioConverter* stream) {
    const double sourceRate = file.sampleRate();
    const std::int64_t start = file.framePosition();
    const std::int64_t count = frameCount ? static_cast<std::int64_t>(*frameCount) : file.length();
    // Cuts the range at the end of the file. An absent count starts out as the full length, so
    // from frame 1000 of 5000 the sum of 6000 comes back to 5000.
    const std::int64_t end = std::min(start + count, file.length());
    const AudioFormat outputFormat{targetSampleRate, targetChannelCount};
    if (!(targetSampleRate > 0.0) || targetChannelCount == 0) {
        Logging::error("Failed to create output audio format");
        return std::nullopt;
    }
    Logging::debug("Resampling " + twoDecimals(static_cast<double>(count) / sourceRate) + " seconds of audio");

    std::unique_ptr<AudioConverter> ownConverter;
    if (!stream) {
        ownConverter = AudioConverter::create({sourceRate, 1}, outputFormat);
        if (!ownConverter) {
            Logging::error("Failed to create audio converter");
            return std::nullopt;
        }
        stream = ownConverter.get();
    } else if (!(stream->outputFormat() == outputFormat) || stream->inputFormat().sampleRate != sourceRate) {
        Logging::error("Failed to create output audio format");
        return std::nullopt;
    }

    std::vector<std::vector<float>> output(targetChannelCount);
    if (start < end) {
        // Ten seconds at 44100 Hz are 441000 frames and about 160000 at 16 kHz; the extra 1024
        // leave room for slightly more output without another allocation.
        const double expected = targetSampleRate * (static_cast<double>(end - start) / sourceRate);
        for (auto& plane : output) plane.reserve(static_cast<std::size_t>(expected) + 1024);
        // A piece size of zero would read nothing, never advance the position and keep the loop
        // running forever.
        if (maxReadFrameSize == 0) maxReadFrameSize = kDefaultMaxReadFrameSize;
        AudioBuffer readBuffer(file.processingFormat(), maxReadFrameSize);
        while (true) {
            const std::int64_t position = file.framePosition();
            // The last piece is shortened to stop at the end of the range: 3000000 frames in
            // pieces of 1323000 are read as 1323000, 1323000 and 354000.
            const auto toRead = static_cast<std::uint32_t>(std::min<std::int64_t>(maxReadFrameSize, end - position));
            Logging::debug("Resampling " + twoDecimals(static_cast<double>(position) / sourceRate) + "s - " +
                           twoDecimals(static_cast<double>(position + toRead) / sourceRate) + "s");
            std::uint32_t read = 0;
            try {
                read = file.read(readBuffer, toRead);
            } catch (const std::exception& e) {
                Logging::error(std::string("Error reading audio file: ") + e.what());
                return std::nullopt;
            }
            std::optional<AudioBuffer> mono = convertToMono(readBuffer, channelMode);
            if (!mono) {
                Logging::error("Failed to process audio channels");
                return std::nullopt;
            }
            const float* plane = mono->channel(0);
            if (!stream->convert(&plane, mono->frameLength(), output)) {
                Logging::error("Failed to resample audio chunk");
                return std::nullopt;
            }
            // A short read means the file ended early; stop rather than spin.
            if (position + toRead >= end || read < toRead) break;
        }
    }
    // Only the converter made here is drained. A passed one may still receive the next window, so
    // its tail is left to the caller.
    if (ownConverter && !ownConverter->drain(output)) {
        Logging::error("Failed to resample audio chunk");
        return std::nullopt;
    }
    return AudioBuffer::fromPlanes(outputFormat, std::move(output));
}

// Sums the chosen channels and rescales the mix to the level of the loudest one, or copies a
// single channel. A buffer with one channel is returned as a copy whatever the mode says.
std::optional<AudioBuffer> AudioProcessor::convertToMono(const AudioBuffer& buffer, const ChannelMode& channelMode) {
    const std::uint32_t channels = buffer.format().channelCount;
    if (channels <= 1) return buffer;
    if (!buffer.hasChannelData()) {
        Logging::error("Buffer did not contain floatChannelData.");
        return std::nullopt;
    }
    AudioBuffer mono(AudioFormat{buffer.format().sampleRate, 1}, buffer.frameCapacity());
    mono.setFrameLength(buffer.frameLength());
    const std::size_t frames = buffer.frameLength();
    float* target = mono.channel(0);
    // The mix below adds into the target, so it has to start from zero.
    std::fill(target, target + mono.frameCapacity(), 0.0f);

    if (channelMode.kind() == ChannelMode::Kind::specificChannel) {
        const int requested = channelMode.channel();
        // A negative or too large channel number falls back to channel 0 without an error.
        const auto channel = requested >= 0 && static_cast<std::uint32_t>(requested) < channels ? static_cast<std::uint32_t>(requested) : 0u;
        std::copy(buffer.channel(channel), buffer.channel(channel) + frames, target);
        return mono;
    }

    std::vector<std::uint32_t> selected;
    const auto& list = channelMode.channels();
    // A missing list and an empty one both mean all channels.
    if (!list || list->empty()) {
        for (std::uint32_t c = 0; c < channels; ++c) selected.push_back(c);
    } else {
        for (int index : *list) {
            // Indices outside the buffer are skipped. Repeats are kept, so the list 0, 0, 1 counts
            // channel 0 twice in the sum.
            if (index >= 0 && static_cast<std::uint32_t>(index) < channels) selected.push_back(static_cast<std::uint32_t>(index));
        }
        if (selected.empty()) {
            std::copy(buffer.channel(0), buffer.channel(0) + frames, target);
            Logging::debug("No valid channel indices provided, defaulting to first channel");
            return mono;
        }
    }
    float peak = 0.0f;
    for (auto c : selected) peak = std::max(peak, maximumMagnitude(buffer.channel(c), frames));
    for (auto c : selected) {
        const float* source = buffer.channel(c);
        for (std::size_t i = 0; i < frames; ++i) target[i] += source[i];
    }
    const float mixPeak = maximumMagnitude(target, frames);
    // Brings the mix back to the loudest peak among the selected channels. Two identical channels
    // peaking at 0.5 sum to 1.0 and are scaled by 0.5; channels that partly cancel are raised
    // instead. The floor of 0.0001 avoids dividing by zero when the mix is silent.
    const float scale = peak / std::max(mixPeak, 0.0001f);
    for (std::size_t i = 0; i < frames; ++i) target[i] *= scale;
    return mono;
}

std::optional<AudioBuffer> AudioProcessor::resampleBuffer(const AudioBuffer& buffer, double targetSampleRate,
                                                          std::uint32_t targetChannelCount) {
    if (!(targetSampleRate > 0.0) || targetChannelCount == 0) {
        Logging::error("Failed to create output audio format");
        return std::nullopt;
    }
    auto converter = AudioConverter::create(buffer.format(), {targetSampleRate, targetChannelCount});
    if (!converter) {
        Logging::error("Failed to create audio converter");
        return std::nullopt;
    }
    // Turns the exception convertBuffer throws into the logged empty result this function
    // promises.
    try {
        return convertBuffer(buffer, *converter);
    } catch (const WhisperError& e) {
        Logging::error(std::string("Failed to resample buffer: ") + e.what());
        return std::nullopt;
    }
}

// Sizes the output from the ratio of the two rates, then fits what the converter delivers into it.
// The buffer must have exactly the converter's input format.
AudioBuffer AudioProcessor::convertBuffer(const AudioBuffer& buffer, AudioConverter& converter) {
    const double inRate = converter.inputFormat().sampleRate;
    const double outRate = converter.outputFormat().sampleRate;
    double capacity = static_cast<double>(buffer.frameLength()) * outRate / inRate;
    // A fractional size is rounded to the nearest whole frame, but to at least one: 1000 frames
    // from 44100 to 16000 Hz give 362.81, so 363, and a single frame gives 0.36, so 1.
    if (capacity != std::floor(capacity)) {
        const double rounded = std::max(1.0, std::nearbyint(capacity));
        Logging::debug("Rounding buffer frame capacity from " + number(capacity) + " to " + number(rounded) +
                       " to better fit new sample rate");
        capacity = rounded;
    }
    // The negated comparison also rejects a capacity that is not a number, and the upper bound
    // protects the 32-bit cast below.
    if (!(capacity >= 0.0) || capacity > std::numeric_limits<std::uint32_t>::max() ||
        !(buffer.format() == converter.inputFormat())) {
        throw WhisperError::audioProcessingFailed("Failed to create converted buffer");
    }
    AudioBuffer output(converter.outputFormat(), static_cast<std::uint32_t>(capacity));

    // Every input frame goes into the converter exactly once; then its tail is drained.
    std::vector<const float*> planes;
    for (std::uint32_t c = 0; c < buffer.format().channelCount; ++c) planes.push_back(buffer.channel(c));
    std::vector<std::vector<float>> converted;
    if (buffer.frameLength() > 0 && !converter.convert(planes.data(), buffer.frameLength(), converted)) {
        throw WhisperError::audioProcessingFailed("Error converting audio: the resampler rejected the input");
    }
    if (!converter.drain(converted)) {
        throw WhisperError::audioProcessingFailed("Error converting audio: the resampler could not be drained");
    }
    // Makes sure a plane exists for each output channel, even when an empty input produced
    // nothing, before the first one is measured.
    converted.resize(output.format().channelCount);
    // Output beyond the rounded capacity is cut off; if the converter delivered less, the frame
    // length reports the smaller number.
    const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(converted[0].size(), output.frameCapacity()));
    for (std::uint32_t c = 0; c < output.format().channelCount; ++c) {
        std::copy(converted[c].begin(), converted[c].begin() + frames, output.channel(c));
    }
    output.setFrameLength(frames);
    return output;
}

std::vector<float> AudioProcessor::convertBufferToArray(const AudioBuffer& buffer, std::size_t pieceSize) {
    if (!buffer.hasChannelData()) return {};
    const std::size_t frames = buffer.frameLength();
    // A step of zero would never advance the loop. The piece size affects only how the copy is
    // split, not the result.
    if (pieceSize == 0) pieceSize = frames > 0 ? frames : 1;
    std::vector<float> samples;
    samples.reserve(frames);
    const float* source = buffer.channel(0);
    for (std::size_t at = 0; at < frames; at += pieceSize) {
        const std::size_t piece = std::min(pieceSize, frames - at);
        samples.insert(samples.end(), source + at, source + at + piece);
    }
    return samples;
}

std::optional<MLMultiArray> AudioProcessor::padOrTrimArray(const std::vector<float>& samples, std::int64_t startIndex,
                                                          std::int64_t length) {
    const auto count = static_cast<std::int64_t>(samples.size());
    // A start equal to the sample count is refused as well, so an empty sample list gives nothing
    // for any start.
    if (startIndex < 0 || startIndex >= count) {
        Logging::error("startIndex is outside the buffer size");
        return std::nullopt;
    }
    // The array shape takes an int, so longer windows cannot be expressed. The limit also keeps
    // the sum below from overflowing.
    if (length < 0 || length > std::numeric_limits<int>::max()) {
        Logging::error("Invalid window length " + std::to_string(length));
        return std::nullopt;
    }
    // With 20000 samples, start 16000 and length 8000, the end is 20000: 4000 samples are copied
    // and the remaining 4000 places are zeroed.
    const std::int64_t end = std::min(startIndex + length, count);
    MLMultiArray array({static_cast<int>(length)}, MLMultiArrayDataType::Float32);
    float* target = array.data<float>();
    std::copy(samples.begin() + startIndex, samples.begin() + end, target);
    std::fill(target + (end - startIndex), target + length, 0.0f);
    return array;
}

float AudioProcessor::calculateAverageEnergy(const std::vector<float>& samples) {
    return rootMeanSquare(samples.data(), samples.size());
}

std::tuple<float, float, float> AudioProcessor::calculateEnergy(const std::vector<float>& samples) {
    // Starting from infinity lets the first sample set the minimum; an empty input reports 0 in
    // all three values.
    float smallest = samples.empty() ? 0.0f : std::numeric_limits<float>::infinity();
    for (float s : samples) smallest = std::min(smallest, std::fabs(s));
    return {rootMeanSquare(samples.data(), samples.size()), maximumMagnitude(samples.data(), samples.size()), smallest};
}

// Places the RMS level on a decibel scale running from the reference up to full scale. An RMS of
// 0.1 is -20 dB, which against the default of -60 dB gives 40 / 60, about 0.67. Silence has a
// level of minus infinity and is clamped to 0.
float AudioProcessor::calculateRelativeEnergy(const std::vector<float>& samples, std::optional<float> reference) {
    const float rms = calculateAverageEnergy(samples);
    // The floor of 1e-8 keeps a zero reference finite, at -160 dB.
    const float referenceLevel = reference ? 20.0f * std::log10(std::max(*reference, 1e-8f)) : -60.0f;
    const float level = 20.0f * std::log10(rms);
    const float relative = std::clamp((level - referenceLevel) / (0.0f - referenceLevel), 0.0f, 1.0f);
    // A reference of 1 is 0 dB and makes the divisor zero; with an RMS of 1 that is 0 / 0,
    // reported here as 0.
    return std::isnan(relative) ? 0.0f : relative;
}

std::vector<bool> AudioProcessor::calculateVoiceActivityInChunks(const std::vector<float>& samples, int chunkCount,
                                                                 int frameLength, int frameOverlap, float energyThreshold) {
    std::vector<bool> flags;
    if (chunkCount <= 0) return flags;
    flags.reserve(static_cast<std::size_t>(chunkCount));
    const auto count = static_cast<std::int64_t>(samples.size());
    for (int i = 0; i < chunkCount; ++i) {
        // The product is taken in 64 bits, since index times frame length can exceed an int. A
        // chunk starting past the samples becomes empty and has an RMS of 0.
        const std::int64_t start = std::min<std::int64_t>(static_cast<std::int64_t>(i) * frameLength, count);
        // With a frame length of 1600 and an overlap of 160, chunk 2 covers 3200 to 4960, or stops
        // at 4000 if there are only 4000 samples. The lower bound keeps a negative overlap from
        // putting the end before the start.
        const std::int64_t end = std::clamp<std::int64_t>(start + frameLength + frameOverlap, start, count);
        const float rms = rootMeanSquare(samples.data() + start, static_cast<std::size_t>(end - start));
        flags.push_back(rms > energyThreshold);
    }
    return flags;
}

// Counts each energy value as 0.1 s and tests only the older part of the newest values, using a
// strict comparison with the threshold.
bool AudioProcessor::isVoiceDetected(const std::vector<float>& relativeEnergies, float nextBufferInSeconds,
                                     float silenceThreshold) {
    const float steps = nextBufferInSeconds / 0.1f;
    // Infinite, negative or undefined step counts must not reach the cast to an unsigned size
    // below.
    if (!std::isfinite(steps) || steps <= 0.0f) return false;
    const auto n = static_cast<std::size_t>(std::min<float>(steps, static_cast<float>(relativeEnergies.size())));
    const std::size_t windowSize = std::min(n, relativeEnergies.size());
    const auto windowStart = relativeEnergies.end() - static_cast<std::ptrdiff_t>(windowSize);
    // Leaves out the newest ten values but keeps at least ten where the window has them: of 30
    // values the oldest 20 are tested, of 15 the oldest 10, and of 8 all 8.
    const std::size_t keep = std::min(windowSize, std::max<std::size_t>(windowSize > 10 ? windowSize - 10 : 0, 10));
    return std::any_of(windowStart, windowStart + static_cast<std::ptrdiff_t>(keep),
                       [&](float energy) { return energy > silenceThreshold; });
}

std::optional<PixelImage> AudioProcessor::imageFromPixels(const std::vector<std::uint32_t>& pixels, double width,
                                                          double height) {
    // The negated comparisons reject sizes that are not a number, and the upper bound keeps the
    // int casts and w * 4 in range.
    if (!(width >= 1.0) || !(height >= 1.0) || width > 65536.0 || height > 65536.0) return std::nullopt;
    const auto w = static_cast<int>(width);
    const auto h = static_cast<int>(height);
    const auto count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    // Too few pixels are refused, while surplus ones are ignored.
    if (pixels.size() < count) return std::nullopt;
    PixelImage image{w, h, w * 4, std::vector<std::uint8_t>(count * 4)};
    for (std::size_t i = 0; i < count; ++i) {
        // Shifting writes the lowest byte first whatever the machine's byte order: 0x11223344 is
        // stored as 44 33 22 11.
        for (int k = 0; k < 4; ++k) image.bytes[i * 4 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(pixels[i] >> (8 * k));
    }
    return image;
}

}  // namespace murmelo
