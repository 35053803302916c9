// The live side of AudioProcessor: microphone capture into one growing 16 kHz mono buffer.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "engine/audio/audio_processor.h"
#include "engine/support/logging.h"
#include "engine/whisper_error.h"
#include "platform/audio_capture/audio_capture_engine.h"
#include "platform/audio_capture/audio_capture_system.h"

namespace murmelo {

namespace {

using CallbackPointer = std::shared_ptr<const AudioProcessing::AudioBufferCallback>;

// An empty function becomes a null pointer, so a null check is enough to tell that no callback is
// set. Sharing the function by pointer lets process take hold of it under the lock without copying
// its captures.
CallbackPointer wrap(AudioProcessing::AudioBufferCallback callback) {
    return callback ? std::make_shared<const AudioProcessing::AudioBufferCallback>(std::move(callback)) : nullptr;
}

// The resampler of one capture: made for the tap's format and kept for every buffer, so the
// filter history carries across buffer boundaries. Only a buffer in another format (a device
// that changed its rate) starts a new one.
struct TapResampler {
    std::unique_ptr<AudioConverter> converter;

    // False as long as no converter exists. That covers a device that started at 16 kHz, for which
    // setupEngine makes none, and later changed its rate.
    bool matches(const AudioFormat& format) const { return converter && converter->inputFormat() == format; }
};

}  // namespace

// The state AudioProcessor shares with the tap running on the audio thread. It has to be owned by
// a shared_ptr, because makeTap takes a weak pointer to it: without such an owner that pointer
// would be empty and every buffer would be dropped.
struct AudioProcessor::Live : std::enable_shared_from_this<AudioProcessor::Live> {
    explicit Live(std::shared_ptr<AudioCaptureSystem> system) : captureSystem(std::move(system)) {}

    // Guards the sample buffer, the energy records, the settings and the callback.
    mutable std::mutex mutex;
    std::vector<float> samples;
    std::vector<AudioEnergyRecord> energy;
    int relativeEnergyWindow = 20;
    // Counted in frames at the device's own rate when it is passed to the tap: 1600 frames at 48
    // kHz last a thirtieth of a second and become about 533 samples at 16 kHz.
    int minBufferLength = 1600;
    bool inputSuppressed = false;
    CallbackPointer callback;
    std::optional<std::uint32_t> lastInputDevice;

    // Guards the capture engine; never held by the audio thread.
    std::recursive_mutex engineMutex;
    std::shared_ptr<AudioCaptureSystem> captureSystem;  // resolved at the first use
    std::unique_ptr<AudioCaptureEngine> engine;

    AudioCaptureSystem& system() {
        std::lock_guard lock(engineMutex);
        if (!captureSystem) captureSystem = AudioCaptureSystem::portAudio();
        return *captureSystem;
    }

    // Appends one 16 kHz buffer with its energy record, then informs the callback. Samples and
    // record are added under one lock, so a reader never sees the one without the other.
    void process(const std::vector<float>& buffer, bool suppressed) {
        CallbackPointer receiver;
        std::optional<std::string> progressLine;
        {
            std::lock_guard lock(mutex);
            samples.insert(samples.end(), buffer.begin(), buffer.end());

            // The quietest recent buffer is the noise floor. Buffers silenced by suppression are
            // no measure of the room and are left out; without any, the floor is unknown.
            float noiseFloor = std::numeric_limits<float>::infinity();
            // Capped by the number of records, so the start index cannot wrap below zero. The new
            // record is pushed only after the loop, so a buffer is not part of its own noise
            // floor.
            const std::size_t look = std::min<std::size_t>(kNoiseFloorRecords, energy.size());
            for (std::size_t i = energy.size() - look; i < energy.size(); ++i) {
                if (!energy[i].suppressed) noiseFloor = std::min(noiseFloor, energy[i].avg);
            }
            const float relative = calculateRelativeEnergy(buffer, noiseFloor);
            const auto [average, largest, smallest] = calculateEnergy(buffer);
            energy.push_back(AudioEnergyRecord{relative, average, largest, smallest, buffer.size(), suppressed});
            // The copy keeps the function alive through the call below, even if another thread
            // replaces the callback meanwhile.
            receiver = callback;

            // With the defaults this is 1600 * 20 = 32000 samples, so a line is due whenever the
            // total is an exact multiple of two seconds. The product is formed in long long so
            // that large settings don't overflow int, and a zero period is skipped because the
            // remainder would divide by it.
            const long long period = static_cast<long long>(minBufferLength) * relativeEnergyWindow;
            if (period != 0 && static_cast<long long>(samples.size()) % period == 0 &&
                Logging::shouldWrite(Logging::LogType::debug)) {
                const auto& record = energy.back();
                progressLine = Logging::join(" ", "Current audio size:", samples.size(), "samples, most recent buffer:",
                                             buffer.size(), "samples, most recent energy:") +
                               " (" + Logging::join(", ", record.rel, record.avg, record.max, record.min) + ")";
            }
        }
        // Called after the lock is released, since the callback may read the samples or change
        // settings, and these methods lock the same non-recursive mutex.
        if (receiver && *receiver) (*receiver)(buffer);
        if (progressLine) Logging::shared().write(*progressLine, Logging::LogType::debug);
    }

    // The tap of one capture engine: resample to 16 kHz mono, silence when suppressed, record.
    AudioCaptureEngine::TapBlock makeTap(std::shared_ptr<TapResampler> resampler) {
        return [weak = weak_from_this(), resampler](const CaptureBuffer& buffer) {
            // Holds Live for the length of this buffer, so it can't be destroyed halfway; once the
            // processor is gone the buffer is ignored.
            auto live = weak.lock();
            if (!live || buffer.channels.empty()) return;
            std::vector<float> converted;
            if (buffer.format.sampleRate != kSampleRate) {
                const AudioFormat input{buffer.format.sampleRate, static_cast<std::uint32_t>(buffer.channels.size())};
                if (!resampler->matches(input)) {
                    resampler->converter = AudioConverter::create(input, AudioFormat{kSampleRate, 1});
                    if (!resampler->converter) {
                        Logging::error("Failed to resample buffer:", "Failed to create audio converter");
                        return;
                    }
                }
                std::vector<std::vector<float>> out(1);
                if (!resampler->converter->convert(buffer.channels.data(), buffer.frameLength, out)) {
                    Logging::error("Failed to resample buffer:", "Audio conversion failed");
                    return;
                }
                converted = std::move(out[0]);
            } else {
                // A buffer already at 16 kHz skips the converter, and only its first channel is
                // recorded.
                converted.assign(buffer.channels[0], buffer.channels[0] + buffer.frameLength);
            }
            // The flag is read once, so the zeroed samples and the mark in the energy record
            // agree. The lock ends before process, which takes the same mutex. Suppressed buffers
            // are still recorded as zeros, so the timeline keeps its length.
            bool suppressed;
            {
                std::lock_guard lock(live->mutex);
                suppressed = live->inputSuppressed;
            }
            if (suppressed) std::fill(converted.begin(), converted.end(), 0.0f);
            live->process(converted, suppressed);
        };
    }

    // Builds and starts an engine but leaves storing it to the caller, so a failure at any step
    // leaves the engine member untouched.
    std::unique_ptr<AudioCaptureEngine> setupEngine(std::optional<std::uint32_t> deviceId) {
        int bufferLength;
        {
            std::lock_guard lock(mutex);
            bufferLength = minBufferLength;
        }
        // Checked before the cast to unsigned below, which would turn -1 into 4294967295 frames.
        if (bufferLength < 0) throw WhisperError::audioProcessingFailed("Invalid buffer length " + std::to_string(bufferLength));

        auto engine = system().makeEngine();
        if (deviceId) assignAudioInput(*engine, *deviceId);
        const CaptureFormat hardware = engine->inputFormat();
        // Written as a negated comparison so that a NaN rate is rejected too; isfinite then
        // catches infinity.
        if (hardware.channelCount == 0 || !(hardware.sampleRate > 0.0) || !std::isfinite(hardware.sampleRate)) {
            throw WhisperError::audioProcessingFailed("Failed to create node format");
        }
        const CaptureFormat tapFormat{hardware.sampleRate, hardware.channelCount, false};
        auto resampler = std::make_shared<TapResampler>();
        // Made before the start, so that a format that can't be converted is thrown to the caller
        // here instead of being logged for each buffer.
        if (hardware.sampleRate != kSampleRate) {
            resampler->converter = AudioConverter::create(AudioFormat{hardware.sampleRate, hardware.channelCount},
                                                          AudioFormat{kSampleRate, 1});
            if (!resampler->converter) throw WhisperError::audioProcessingFailed("Failed to create audio converter");
        }
        engine->installTap(static_cast<std::uint32_t>(bufferLength), tapFormat, makeTap(resampler));
        try {
            engine->start();
        } catch (...) {
            // The tap is already installed at this point, so the engine is taken down in full
            // before the error goes on.
            tearDown(std::move(engine));
            throw;
        }
        return engine;
    }

    static void tearDown(std::unique_ptr<AudioCaptureEngine> engine) {
        if (!engine) return;
        engine->removeTap();
        engine->stop();
        engine->reset();
    }

    // The engine is moved out under the lock, so of two concurrent calls only one gets it and the
    // other tears down nothing.
    void stopRecording() {
        std::unique_ptr<AudioCaptureEngine> old;
        {
            std::lock_guard lock(engineMutex);
            old = std::move(engine);
        }
        tearDown(std::move(old));
    }

    void setCallback(CallbackPointer receiver) {
        std::lock_guard lock(mutex);
        callback = std::move(receiver);
    }
};

// With a null system, portAudio is called only when system() is first needed, not on construction.
AudioProcessor::AudioProcessor() : live_(std::make_shared<Live>(nullptr)) {}

AudioProcessor::AudioProcessor(std::shared_ptr<AudioCaptureSystem> captureSystem)
    : live_(std::make_shared<Live>(std::move(captureSystem))) {}

AudioProcessor::~AudioProcessor() { live_->stopRecording(); }

std::vector<float> AudioProcessor::audioSamples() const {
    std::lock_guard lock(live_->mutex);
    return live_->samples;
}

// Keeps the newest samples: with 5000 held and 1600 to keep, the first 3400 go. A negative count
// is treated as zero and empties the buffer. The energy records are not trimmed, so they can cover
// more audio than the samples.
void AudioProcessor::purgeAudioSamples(std::int64_t keepCount) {
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(keepCount, 0));
    std::lock_guard lock(live_->mutex);
    auto& samples = live_->samples;
    if (samples.size() > keep) samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(keep));
}

// Returns the number really removed, which is less than asked when the buffer is shorter: 5000
// asked of 3000 gives 3000.
std::size_t AudioProcessor::dropOldestAudioSamples(std::size_t count) {
    std::lock_guard lock(live_->mutex);
    auto& samples = live_->samples;
    const std::size_t dropped = std::min(count, samples.size());
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(dropped));
    return dropped;
}

std::vector<AudioEnergyRecord> AudioProcessor::audioEnergy() const {
    std::lock_guard lock(live_->mutex);
    return live_->energy;
}

std::vector<float> AudioProcessor::relativeEnergy() const {
    std::lock_guard lock(live_->mutex);
    std::vector<float> relative;
    relative.reserve(live_->energy.size());
    for (const auto& record : live_->energy) relative.push_back(record.rel);
    return relative;
}

int AudioProcessor::relativeEnergyWindow() const {
    std::lock_guard lock(live_->mutex);
    return live_->relativeEnergyWindow;
}

void AudioProcessor::setRelativeEnergyWindow(int window) {
    std::lock_guard lock(live_->mutex);
    live_->relativeEnergyWindow = window;
}

std::optional<std::uint32_t> AudioProcessor::lastInputDevice() const {
    std::lock_guard lock(live_->mutex);
    return live_->lastInputDevice;
}

// Stays true while paused, as pausing keeps the engine.
bool AudioProcessor::hasAudioEngine() const {
    std::lock_guard lock(live_->engineMutex);
    return live_->engine != nullptr;
}

int AudioProcessor::minBufferLength() const {
    std::lock_guard lock(live_->mutex);
    return live_->minBufferLength;
}

// A running tap keeps the length it was installed with; the new one applies from the next
// setupEngine, which is also where a negative value is refused.
void AudioProcessor::setMinBufferLength(int frames) {
    std::lock_guard lock(live_->mutex);
    live_->minBufferLength = frames;
}

bool AudioProcessor::isInputSuppressed() const {
    std::lock_guard lock(live_->mutex);
    return live_->inputSuppressed;
}

void AudioProcessor::setInputSuppressed(bool suppressed) {
    std::lock_guard lock(live_->mutex);
    live_->inputSuppressed = suppressed;
}

void AudioProcessor::setAudioBufferCallback(AudioBufferCallback callback) { live_->setCallback(wrap(std::move(callback))); }

void AudioProcessor::startRecordingLive(std::optional<std::uint32_t> deviceId, AudioBufferCallback callback) {
    std::lock_guard engineLock(live_->engineMutex);
    // A capture still set up would go on feeding the same buffer: end it first.
    live_->stopRecording();
    CallbackPointer previous;
    {
        std::lock_guard lock(live_->mutex);
        live_->samples.clear();
        live_->energy.clear();
        previous = live_->callback;
        // Set before the engine starts, so that its first buffer already reaches the callback.
        live_->callback = wrap(std::move(callback));
    }
    try {
        live_->engine = live_->setupEngine(deviceId);
    } catch (...) {
        // Only the callback is put back; the samples and energy of the earlier capture are already
        // cleared.
        live_->setCallback(previous);
        throw;
    }
    std::lock_guard lock(live_->mutex);
    live_->lastInputDevice = deviceId;
}

// A failed start is not thrown from here but ends the stream, so the consumer gets the error from
// next.
std::pair<AudioSampleStream, AudioSampleStream::Continuation> AudioProcessor::startStreamingRecordingLive(
    std::optional<std::uint32_t> deviceId) {
    auto [stream, continuation] = AudioSampleStream::make();
    // Weak, because Live holds the callback, the callback the continuation, and the continuation
    // the state with this handler; a strong pointer would close that ring and nothing in it would
    // be freed. Set before recording starts, so that a failed start runs it as well.
    stream.setOnTermination([weak = std::weak_ptr<Live>(live_)] {
        if (auto live = weak.lock()) {
            live->setCallback(nullptr);
            live->stopRecording();
        }
    });
    try {
        startRecordingLive(deviceId, [continuation = continuation](const std::vector<float>& samples) {
            continuation.yield(samples);
        });
    } catch (...) {
        continuation.finish(std::current_exception());
    }
    return {std::move(stream), std::move(continuation)};
}

void AudioProcessor::pauseRecording() {
    std::lock_guard lock(live_->engineMutex);
    if (live_->engine) live_->engine->pause();
}

void AudioProcessor::stopRecording() { live_->stopRecording(); }

// Unlike startRecordingLive, this keeps the recorded samples and energy, so new audio is appended
// to them. An empty callback leaves the current one in place.
void AudioProcessor::resumeRecordingLive(std::optional<std::uint32_t> deviceId, AudioBufferCallback callback) {
    std::lock_guard engineLock(live_->engineMutex);
    const bool sameDevice = deviceId == lastInputDevice();
    if (sameDevice) {
        if (live_->engine) live_->engine->start();
    } else {
        // Another device: the old capture ends before the new one starts, so only one feeds
        // the buffer, and the new device is the one a later resume compares with.
        live_->stopRecording();
        // If this throws, lastInputDevice keeps its old value, so another try with the new device
        // takes this branch again.
        live_->engine = live_->setupEngine(deviceId);
        std::lock_guard lock(live_->mutex);
        live_->lastInputDevice = deviceId;
    }
    if (callback) live_->setCallback(wrap(std::move(callback)));
}

// Asks the user nothing: it is true when at least one input device is listed, and false also when
// the listing fails.
bool AudioProcessor::requestRecordPermission() const { return !getAudioDevices(live_->system()).empty(); }

std::unique_ptr<AudioCaptureEngine> AudioProcessor::setupEngine(std::optional<std::uint32_t> deviceId) {
    return live_->setupEngine(deviceId);
}

void AudioProcessor::processBuffer(const std::vector<float>& samples, bool suppressed) {
    live_->process(samples, suppressed);
}

std::vector<AudioDevice> AudioProcessor::getAudioDevices() { return getAudioDevices(*AudioCaptureSystem::portAudio()); }

std::vector<AudioDevice> AudioProcessor::getAudioDevices(const AudioCaptureSystem& system) {
    const auto devices = system.devices();
    if (!devices) {
        Logging::error("Error: Unable to get the number of audio devices.");
        return {};
    }
    std::vector<AudioDevice> inputs;
    for (const auto& device : *devices) {
        if (device.inputChannels >= 1) inputs.push_back(AudioDevice{device.id, device.name});
    }
    return inputs;
}

// A failure is logged and not thrown, so setupEngine carries on with whatever device the engine
// has.
void AudioProcessor::assignAudioInput(AudioCaptureEngine& engine, std::uint32_t deviceId) {
    const int status = engine.setCurrentDevice(deviceId);
    if (status != 0) {
        Logging::error("Error setting Audio Unit property:", status);
    } else {
        Logging::info("Successfully set input device.");
    }
}

bool AudioProcessor::isVoiceDetected(const std::vector<AudioEnergyRecord>& records, float nextBufferInSeconds,
                                     float silenceThreshold) {
    if (!std::isfinite(nextBufferInSeconds) || nextBufferInSeconds <= 0.0f || records.empty()) return false;
    // The newest records that together cover the new audio, each counted by its own length.
    std::size_t start = records.size();
    double covered = 0.0;
    // Walks back from the newest record; if the records are too short to cover the time, all of
    // them are taken.
    while (start > 0 && covered < nextBufferInSeconds) {
        --start;
        covered += records[start].seconds();
    }
    // Of a window longer than two seconds, its newest second is left for the next look, as a
    // word may still be under way there.
    const double examined = std::min(covered, std::max(covered - 1.0, 1.0));
    // With half-second records and 3 s of new audio, six records are covered and the oldest four
    // (2 s) examined. For 1.5 s the first second is examined, and for 1 s or less everything.
    double offset = 0.0;
    for (std::size_t i = start; i < records.size() && offset < examined; ++i) {
        if (records[i].rel > silenceThreshold) return true;
        offset += records[i].seconds();
    }
    return false;
}

std::vector<std::pair<std::size_t, std::size_t>> AudioProcessor::calculateNonSilentChunks(const std::vector<float>& samples) {
    constexpr int kFrameLength = 1600;
    constexpr float kThreshold = 0.02f;
    // Rounded up so that a partial last frame counts: 4000 samples give 3 frames, and the end of
    // the third is cut from 4800 to 4000 below.
    const auto frames = static_cast<int>((samples.size() + kFrameLength - 1) / kFrameLength);
    const auto voice = calculateVoiceActivityInChunks(samples, frames, kFrameLength, 0, kThreshold);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t i = 0; i < voice.size(); ++i) {
        if (!voice[i]) continue;
        const std::size_t start = i * kFrameLength;
        const std::size_t end = std::min(samples.size(), (i + 1) * kFrameLength);
        // Adjoining voiced frames grow one range: frames 0 and 1 give (0, 3200), with the end
        // exclusive.
        if (!ranges.empty() && ranges.back().second == start) {
            ranges.back().second = end;
        } else {
            ranges.emplace_back(start, end);
        }
    }
    return ranges;
}

}  // namespace murmelo
