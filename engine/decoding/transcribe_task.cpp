/*
 * Walks the seek clips of the samples and, inside each clip, moves a sample position from window
 * to window until the clip is used up. A window's samples pass through padding, mel features, the
 * encoder and the decoder; the answer is cut into segments, and where they end helps decide where
 * the next window starts. One set of decoder inputs serves the whole run, so it is reset to its
 * prefilled state before each window and after each failed attempt. RunState carries what the
 * windows share, while the mutex-guarded timings are published from it as the run goes on. At the
 * end the collected tokens become the text of the result.
 */
#include "engine/decoding/transcribe_task.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "engine/audio/audio_processor.h"
#include "engine/constants.h"
#include "engine/decoding/decoding_inputs.h"
#include "engine/decoding/seek_clips.h"
#include "engine/signposter.h"
#include "engine/support/logging.h"
#include "engine/whisper_error.h"

namespace murmelo {

namespace {

constexpr int kSampleRate = 16000;
// Used when the feature extractor names no window length: 480000 samples / 16000 per second = 30
// seconds.
constexpr int kDefaultWindowSamples = 480000;

using Clock = std::chrono::steady_clock;

// Durations come from the steady clock, so a change of the system time during a run cannot bend
// them.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Wall-clock seconds since the Unix epoch. Unlike a steady-clock reading, they can be compared
// with a pipeline start that was recorded elsewhere and handed in with the timings.
double absoluteTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The error code matters: decodeWindowWithFallback swallows other failures of language detection
// but passes on operation_canceled, so a stop must carry exactly this code.
void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw std::system_error(std::make_error_code(std::errc::operation_canceled), "Transcription cancelled");
    }
}

std::string fixed2(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// A number with exactly three significant digits.
std::string threeSignificant(float value) {
    // Zero and non-finite values have no usable logarithm, and converting an infinite one to int
    // would be undefined, so they go to fixed2 (0 gives "0.00").
    if (value == 0.0f || !std::isfinite(value)) return fixed2(value);
    // The power of ten of the first digit sets the decimals. 12.34 has magnitude 1, so 2 - 1 = 1
    // decimal and "12.3"; 0.0123 has magnitude -2, so 4 decimals and "0.0123".
    const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    const int decimals = std::max(0, 2 - magnitude);
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
    return text;
}

// gmtime_r fills a local struct instead of the static one of gmtime, so concurrent calls do not
// disturb each other. The offset can be fixed text because the time is UTC.
std::string currentDate() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return text;
}

// An id without a token text becomes an empty entry, so the entries still line up with the ids.
// Callers check the log level first, which spares this work when debug lines are not written.
std::string tokenTexts(const std::vector<int>& tokens, const WhisperTokenizer& tokenizer) {
    std::vector<std::string> texts;
    for (int token : tokens) texts.push_back(tokenizer.idToToken(token).value_or(""));
    return log_text::describe(texts);
}

std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // Text made only of blanks, or empty text, ends here; substr would throw if it were given npos
    // as its start. Line breaks are not trimmed.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

// Lives for one call of run and is handed by reference to decodeWindowWithFallback, so nothing of
// it carries over to the next run.
struct TranscribeTask::RunState {
    std::unique_ptr<DecodingInputsType> decoderInputs;
    // Together with maxTokenContext this is what each reset of the decoder inputs is given. It
    // must hold the cache length right after the prefill, or later windows would start from the
    // wrong place in the cache.
    int prefilledCacheSize = 0;
    int maxTokenContext = Constants::defaultMaxTokenContext;
    std::optional<std::string> detectedLanguage;
    // Zero-based index of the latest failed attempt, not a running total; the log adds one to it.
    int fallbackCount = 0;
    // The run's working copy, changed without the lock and published through setTimings.
    TranscriptionTimings timings;
};

// A null tokenizer is accepted, since setTokenizer can supply one later; run refuses to start
// without it. The encoder, extractor, seeker and decoder get no default and are used without a
// null check, so they must be given.
TranscribeTask::TranscribeTask(TranscriptionTimings timings, std::shared_ptr<Progress> progress,
                               std::shared_ptr<AudioProcessing> audioProcessor, std::shared_ptr<AudioEncoding> audioEncoder,
                               std::shared_ptr<FeatureExtracting> featureExtractor,
                               std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
                               std::shared_ptr<const WhisperTokenizer> tokenizer)
    : timings_(timings),
      progress_(progress ? std::move(progress) : std::make_shared<Progress>()),
      audioEncoder_(std::move(audioEncoder)),
      featureExtractor_(std::move(featureExtractor)),
      segmentSeeker_(std::move(segmentSeeker)),
      textDecoder_(std::move(textDecoder)),
      audioProcessor_(audioProcessor ? std::move(audioProcessor) : std::make_shared<AudioProcessor>()),
      tokenizer_(std::move(tokenizer)) {}

// Returns a copy taken under the lock, so another thread can follow the timings while run
// publishes them.
TranscriptionTimings TranscribeTask::timings() const {
    std::lock_guard lock(timingsMutex_);
    return timings_;
}

// Timings set from outside during a run do not last: run works on the copy it took at its start
// and overwrites this value when it next publishes.
void TranscribeTask::setTimings(TranscriptionTimings timings) {
    std::lock_guard lock(timingsMutex_);
    timings_ = timings;
}

// The default does nothing. An override runs inside the audio-processing measurement, so its time
// is counted there.
void TranscribeTask::beforeWindowDecoding(const MLMultiArray&, int, int) {}

std::vector<TranscriptionSegment> TranscribeTask::afterWindowSegments(int, int, std::vector<TranscriptionSegment> segments) {
    return segments;
}

// Failures leave by exception from wherever they happen, and the segments collected so far are
// then not returned. Timings published after earlier windows stay readable through timings().
std::shared_ptr<TranscriptionResult> TranscribeTask::run(const std::vector<float>& samples,
                                                         const std::optional<DecodingOptions>& givenOptions,
                                                         const TranscriptionCallback& callback, std::stop_token stop) {
    const ScopedSignpostInterval interval("TranscribeAudio", transcribeTaskSignposter());
    if (!tokenizer_) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    // Refers to the object held by tokenizer_ for the whole run, so setTokenizer must not be
    // called until the run is over.
    const WhisperTokenizer& tokenizer = *tokenizer_;
    const SpecialTokens& special = tokenizer.specialTokens();

    RunState state;
    state.timings = timings();
    TranscriptionTimings& timings = state.timings;
    // A start already recorded in the timings wins when it is earlier than now, so fullPipeline
    // also covers work done before this call.
    timings.pipelineStart = std::min(timings.pipelineStart, absoluteTime());
    Logging::debug("Starting pipeline at: " + currentDate());

    DecodingOptions options = givenOptions.value_or(DecodingOptions());
    // The log level decides; a verbose value set by the caller is overwritten.
    options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;

    const int sampleCount = static_cast<int>(samples.size());
    // In seconds, and only the first clip timestamp counts. With 480000 samples and a first
    // timestamp of 5, the input counts as 30 - 5 = 25 seconds. The clipStart of the loop further
    // down hides this one and is measured in samples.
    const double clipStart =
        givenOptions && !givenOptions->clipTimestamps.empty() ? givenOptions->clipTimestamps.front() : 0.0;
    timings.inputAudioSeconds = static_cast<double>(sampleCount) / kSampleRate - clipStart;

    std::vector<int> allTokens;
    std::vector<TranscriptionSegment> allSegments;

    auto started = Clock::now();
    state.decoderInputs = textDecoder_->makeDecoderInputs({special.startOfTranscriptToken});
    timings.decodingInit = secondsSince(started);
    Logging::debug("Decoder init time:", timings.decodingInit);

    started = Clock::now();
    if (options.usePrefillPrompt) textDecoder_->prefillDecoderInputs(*state.decoderInputs, options, stop);
    // Read after the optional prefill, because this is the length later resets return to. Without
    // a prefill it is whatever length makeDecoderInputs set up.
    state.prefilledCacheSize = static_cast<int>(state.decoderInputs->cacheLength().number(0));
    // Without caller options the constant applies, not the sampleLength of the default options
    // created above.
    state.maxTokenContext = givenOptions ? givenOptions->sampleLength : Constants::defaultMaxTokenContext;
    timings.prefill = secondsSince(started);
    Logging::debug("Prefill time:", timings.prefill);
    if (Logging::shouldWrite(Logging::LogType::debug)) {
        Logging::debug("Prefill prompt: " + tokenTexts(state.decoderInputs->initialPrompt(), tokenizer));
    }

    state.fallbackCount = 0;
    const auto clips = seekClips(options, sampleCount);
    if (Logging::shouldWrite(Logging::LogType::debug)) {
        std::string text = "[";
        for (std::size_t i = 0; i < clips.size(); ++i) {
            text += (i ? ", (" : "(") + std::to_string(clips[i].first) + ", " + std::to_string(clips[i].second) + ")";
        }
        Logging::debug("Decoding seek clips: " + text + "]");
    }

    // Progress is counted in samples. A clip end beyond the samples still counts in full here; the
    // last progress update of the run closes the gap.
    std::int64_t totalUnits = 0;
    for (const auto& [start, end] : clips) totalUnits += end - start;
    progress_->setTotalUnitCount(totalUnits);
    const auto loopStart = Clock::now();
    // Seconds turned into samples. A tail of a clip no longer than this is not decoded: with 1
    // second, a clip ending at 480000 is finished once seek reaches 464000.
    const int windowPadding = static_cast<int>(options.windowClipTime * 16000.0f);
    int windowIndex = 0;

    for (const auto& [clipStart, givenClipEnd] : clips) {
        // What earlier clips have completed, read once per clip so that this clip's progress is
        // added on top of it.
        const std::int64_t progressOffset = progress_->completedUnitCount();
        const int windowSamples = featureExtractor_->windowSamples().value_or(kDefaultWindowSamples);
        // A clip never reaches past the samples, so every window holds at least one sample.
        const int clipEnd = std::min(givenClipEnd, sampleCount);
        int seek = clipStart;
        while (seek < clipEnd - windowPadding) {
            // The real audio in the window, which may be shorter than the model's window. With
            // 480000 window samples and a clip ending at 1200000, seek 960000 gives 240000.
            const int windowSize = std::min({windowSamples, sampleCount - seek, clipEnd - seek});
            // A negative windowClipTime would let the loop go on at or past the clip's end. A size
            // of zero would then never move seek, and a negative one would give the copy below an
            // end before its start.
            if (windowSize <= 0) break;
            Logging::debug("Decoding Seek: " + std::to_string(seek) + " (" + fixed2(static_cast<float>(seek) / kSampleRate) + "s)");
            Logging::debug("Decoding Window Size: " + std::to_string(windowSize) + " (" +
                           fixed2(static_cast<float>(seek + windowSize) / kSampleRate - static_cast<float>(seek) / kSampleRate) +
                           "s)");

            started = Clock::now();
            const std::vector<float> windowSamplesCopy(samples.begin() + seek, samples.begin() + seek + windowSize);
            // The extractor gets a window of the full length however little audio is left, while
            // windowSize keeps the true length for cutting segments and moving on.
            const auto padded = audioProcessor_->padOrTrim(windowSamplesCopy, 0, windowSamples);
            if (!padded) throw WhisperError::transcriptionFailed("Audio samples are nil");
            beforeWindowDecoding(*padded, seek, windowSize);
            timings.audioProcessing += secondsSince(started);
            timings.totalAudioProcessingRuns += 1;
            // Checked between the stages as well as passed into them, so a stop takes effect
            // before the next costly stage even if a component ignores the token.
            checkCancellation(stop);

            started = Clock::now();
            const auto mel = featureExtractor_->logMelSpectrogram(*padded, stop);
            if (!mel) throw WhisperError::transcriptionFailed("Mel output is nil");
            timings.logmels += secondsSince(started);
            timings.totalLogmelRuns += 1;
            checkCancellation(stop);

            started = Clock::now();
            const auto encoderOutput = audioEncoder_->encodeFeatures(*mel, stop);
            if (!encoderOutput) throw WhisperError::transcriptionFailed("Encoder output is nil");
            timings.encoding += secondsSince(started);
            timings.totalEncodingRuns += 1;

            Logging::info("Decoding " + fixed2(static_cast<float>(seek) / kSampleRate) + "s - " +
                          fixed2(static_cast<float>(seek + windowSize) / kSampleRate) + "s");

            // Progress of this window's steps, tagged with the window's index in the run.
            TranscriptionCallback forwarder;
            // Left empty when there is no callback, since a wrapper around an empty function would
            // throw when called. The index is captured by value, so the increment after decoding
            // does not change it.
            if (callback) {
                forwarder = [callback, windowIndex](const TranscriptionProgress& progress) -> std::optional<bool> {
                    TranscriptionProgress copy = progress;
                    copy.windowId = windowIndex;
                    return callback(copy);
                };
            }
            checkCancellation(stop);

            // Every window decodes from the prefilled state, whatever the previous window left in
            // the cache and masks (a window judged silent is skipped without being collected).
            state.decoderInputs->reset(state.prefilledCacheSize, state.maxTokenContext);
            const DecodingResult result = decodeWindowWithFallback(*encoderOutput, options, forwarder, state, stop);
            // Counts every decoded window, including those that yield no segments, whereas
            // totalDecodingWindows counts only the collected ones.
            ++windowIndex;

            const auto windowingStart = Clock::now();
            // The number of segments collected so far goes in with the result. An absent segment
            // list, as opposed to an empty one, means the window is skipped further down.
            auto [proposedSeek, segments] = segmentSeeker_->segmentWindow(
                result, options, static_cast<int>(allSegments.size()), seek, windowSize, kSampleRate,
                special.timeTokenBegin, special.specialTokenBegin, tokenizer);
            // A proposal before this window's start is raised to the start; if nothing later moves
            // it on, the window is consumed by a full step below.
            int next = std::max(seek, proposedSeek);

            // Word timings need the alignment weights kept in the decoder's cache. Without them
            // the segments keep the times the seeker gave them.
            if (options.wordTimestamps && result.cache && result.cache->alignmentWeights) {
                started = Clock::now();
                auto timed = segmentSeeker_->addWordTimings(
                    segments.value_or(std::vector<TranscriptionSegment>{}), *result.cache->alignmentWeights, tokenizer, seek,
                    windowSize, Constants::leadingPunctuation, Constants::trailingPunctuation,
                    static_cast<float>(static_cast<double>(seek) / kSampleRate), options, timings);
                // This span also lies inside the one measured from windowingStart, so the two
                // timings overlap and must not be added up.
                timings.decodingWordTimestamps += secondsSince(started);
                timings.totalTimestampAlignmentRuns += 1;

                // Word timings may move a segment's edges but never take its text away: a
                // segment the words leave without length goes back to its own times, without
                // words, when it holds text, and is dropped only when it holds none.
                const std::vector<TranscriptionSegment> untimed = segments.value_or(std::vector<TranscriptionSegment>{});
                std::vector<TranscriptionSegment> kept;
                for (std::size_t i = 0; i < timed.size(); ++i) {
                    if (timed[i].end > timed[i].start) {
                        kept.push_back(std::move(timed[i]));
                        continue;
                    }
                    // Timed and untimed segments are matched by position, so this relies on
                    // addWordTimings keeping their order. A timed segment without a counterpart
                    // stands for itself.
                    const auto& own = i < untimed.size() ? untimed[i] : timed[i];
                    // Ids from specialTokenBegin on do not count as text, so a segment made only
                    // of such tokens is dropped.
                    const bool holdsText = std::any_of(own.tokens.begin(), own.tokens.end(),
                                                       [&](int token) { return token < special.specialTokenBegin; });
                    if (!holdsText) continue;
                    TranscriptionSegment restored = own;
                    // An empty list rather than an absent one: the segment has word timings, but
                    // none of them are usable.
                    restored.words = std::vector<WordTiming>{};
                    kept.push_back(std::move(restored));
                }
                // The last word's end moves the next window on, never past this window's audio.
                if (!kept.empty()) {
                    // Segment times count from the start of the audio, so they compare directly
                    // with seek. With seek and windowSize both 480000, an end of 45.5 s gives
                    // sample 728000, below the limit of 960000; a next of 700000 moves up to
                    // 728000.
                    const int wordEnd = static_cast<int>(kept.back().end * static_cast<float>(kSampleRate));
                    next = std::max(next, std::min(wordEnd, seek + windowSize));
                }
                if (segments) segments = std::move(kept);

                if (options.verbose && Logging::shouldWrite(Logging::LogType::debug)) {
                    Logging::debug("Word timestamps:");
                    for (const auto& segment : *segments) {
                        for (const auto& word : segment.words.value_or(std::vector<WordTiming>{})) {
                            Logging::debug("[" + threeSignificant(word.start) + " -> " + threeSignificant(word.end) +
                                           "] prob: " + log_text::describe(word.probability) + ", word: " + word.word);
                        }
                    }
                }
            }

            // Caps the advance after word timings have had their say. With seek 0, next 480000 and
            // a maximum of 160000, the next window starts at 160000. A maximum of zero or less
            // pulls next back to seek or before it, which the following check catches.
            if (options.maxWindowSeek) next = std::min(next, seek + *options.maxWindowSeek);
            // A window that proposes no later start (a lone <|0.00|> pair, say) is consumed
            // whole, so the same window is never decoded again.
            if (next <= seek) {
                // The maximum is honoured here only when positive, because a step of zero would
                // repeat the window forever. A window of 480000 steps by 160000 with that maximum,
                // and by 480000 with a maximum of 0.
                const int step = options.maxWindowSeek && *options.maxWindowSeek > 0 ? std::min(windowSize, *options.maxWindowSeek)
                                                                                      : windowSize;
                next = seek + step;
            }

            // A skipped window adds no segments and publishes neither progress nor timings; only
            // seek and the window index have moved.
            if (!segments) {
                seek = next;
                continue;
            }

            // The segments are moved out, so from here on only the hook's answer counts: it is
            // what gets logged, reported and collected.
            std::vector<TranscriptionSegment> windowSegments = afterWindowSegments(seek, windowSize, std::move(*segments));
            if (options.verbose && Logging::shouldWrite(Logging::LogType::debug)) {
                Logging::debug("Segments for window:");
                for (const auto& segment : windowSegments) {
                    Logging::debug("[" + fixed2(segment.start) + " --> " + fixed2(segment.end) + "] " + segment.text);
                }
            }
            // Runs on the thread of run, before the segments are collected, and gets this window's
            // segments only. An exception from it ends the run.
            if (segmentDiscoveryCallback_) segmentDiscoveryCallback_(windowSegments);
            for (const auto& segment : windowSegments) {
                // Tokens are gathered unfiltered; makeResult later leaves out the special ones.
                allTokens.insert(allTokens.end(), segment.tokens.begin(), segment.tokens.end());
                allSegments.push_back(segment);
            }

            timings.decodingWindowing += secondsSince(windowingStart);
            timings.totalDecodingWindows += 1;
            // Limited to the clip's end so that a clip cannot count for more than its length. With
            // offset 480000 and a clip from 800000 to 1200000, a next of 1280000 gives 480000 +
            // 400000 = 880000.
            progress_->setCompletedUnitCount(progressOffset + std::min(next, clipEnd) - clipStart);
            setTimings(timings);
            seek = next;
        }
    }

    // Jumps to the total, which covers skipped windows, tails left out by the padding and clip
    // ends beyond the samples.
    progress_->setCompletedUnitCount(progress_->totalUnitCount());
    timings.decodingLoop = secondsSince(loopStart);
    timings.fullPipeline = absoluteTime() - timings.pipelineStart;
    setTimings(timings);
    return makeResult(allTokens, allSegments, state.detectedLanguage, timings);
}

// Makes one pass over the temperatures and, if the last answer was refused for its first token, a
// second pass without that test. Expects the decoder inputs to be freshly reset by the caller, and
// adds the time of every attempt to the run's timings, including the rejected ones.
DecodingResult TranscribeTask::decodeWindowWithFallback(const MLMultiArray& encoderOutput, const DecodingOptions& options,
                                                        const TranscriptionCallback& forwarder, RunState& state,
                                                        std::stop_token stop) {
    const ScopedSignpostInterval interval("Decode", transcribeTaskSignposter());
    const WhisperTokenizer& tokenizer = *tokenizer_;
    TranscriptionTimings& timings = state.timings;

    std::vector<float> temperatures;
    // The first attempt is not a fallback, hence one more temperature than the fallback count:
    // start 0, increment 0.2 and count 5 give six temperatures from 0 to 1.0. A negative count
    // gives none, and decoding then fails with an error.
    for (int i = 0; i <= options.temperatureFallbackCount; ++i) {
        temperatures.push_back(options.temperature + static_cast<float>(i) * options.temperatureIncrementOnFallback);
    }
    Logging::debug("Decoding with temperatures " + log_text::describe(temperatures));

    // One decoding of the window at `temperature`, its timings added to the run's.
    auto decodeAt = [&](float temperature, const DecodingOptions& decodingOptions) {
        // The temperature is fixed when a sampler is built, so each attempt gets its own.
        GreedyTokenSampler sampler(temperature, tokenizer.specialTokens().endToken, decodingOptions, randomSource_);
        DecodingOptions attemptOptions = decodingOptions;

        // Looks at the options passed in, not at the attempt's copy, so a language found in one
        // attempt is not carried over: each attempt in each window detects again.
        if (textDecoder_->isModelMultilingual() && !decodingOptions.language && decodingOptions.detectLanguage) {
            std::optional<DecodingResult> detected;
            try {
                detected = textDecoder_->detectLanguage(encoderOutput, *state.decoderInputs, sampler, attemptOptions,
                                                        temperature, stop);
            } catch (const std::system_error& e) {
                // Only cancellation is passed on; other system errors count as no detection. This
                // handler must stay ahead of the general one, which would otherwise catch the
                // cancellation too.
                if (e.code() == std::errc::operation_canceled) throw;
            } catch (const std::exception&) {
                // A failed detection counts as no detection.
            }
            attemptOptions.language = detected ? std::optional<std::string>(detected->language) : std::nullopt;
            // Overwritten even when detection found nothing, which lets the decoder's own answer
            // fill the gap below.
            state.detectedLanguage = attemptOptions.language;
            // Has to follow the detection and use the attempt's options, so that the prompt is
            // built with the detected language before the text is decoded.
            if (decodingOptions.usePrefillPrompt) textDecoder_->prefillDecoderInputs(*state.decoderInputs, attemptOptions, stop);
            if (Logging::shouldWrite(Logging::LogType::debug)) {
                Logging::debug("Prefill prompt updated to: " + tokenTexts(state.decoderInputs->initialPrompt(), tokenizer));
            }
            if (detected && detected->timings) {
                timings.decodingPredictions += detected->timings->decodingPredictions;
                timings.decodingSampling += detected->timings->decodingSampling;
            }
        }

        DecodingResult answer =
            textDecoder_->decodeText(encoderOutput, *state.decoderInputs, sampler, attemptOptions, forwarder, stop);
        // Only fills a gap. Without detection, the first language set here stays for the rest of
        // the run.
        if (!state.detectedLanguage) state.detectedLanguage = answer.language;
        if (answer.timings) {
            const auto& t = *answer.timings;
            // The earliest first token of all attempts and windows is kept, while the other
            // figures are summed.
            timings.firstTokenTime = std::min(timings.firstTokenTime, t.firstTokenTime);
            timings.decodingPredictions += t.decodingPredictions;
            timings.decodingFiltering += t.decodingFiltering;
            timings.decodingSampling += t.decodingSampling;
            timings.decodingKvCaching += t.decodingKvCaching;
            timings.decodingNonPrediction += t.decodingNonPrediction;
            timings.totalDecodingLoops += t.totalDecodingLoops;
            timings.totalKVUpdateRuns += t.totalKVUpdateRuns;
        }
        return answer;
    };

    // The window decoded at each temperature in turn until an answer passes the decoding tests;
    // when none does, the last temperature's answer.
    auto climbTemperatures = [&](const DecodingOptions& decodingOptions) {
        std::optional<DecodingResult> result;
        for (std::size_t i = 0; i < temperatures.size(); ++i) {
            const float temperature = temperatures[i];
            Logging::info("Decoding Temperature: " + log_text::describe(temperature));
            const auto attemptStart = Clock::now();
            DecodingResult answer = decodeAt(temperature, decodingOptions);
            // An answer without a fallback verdict counts as passed. The verdict and its reason
            // are read before the answer is moved away.
            const bool needsFallback = answer.fallback && answer.fallback->needsFallback;
            const std::string reason = answer.fallback ? answer.fallback->fallbackReason : std::string();
            result = std::move(answer);
            if (!needsFallback) break;

            state.fallbackCount = static_cast<int>(i);
            // Counts the whole time of each failed attempt, including the last. If all of three
            // temperatures fail, three attempts are timed here but only two fallbacks are counted.
            timings.decodingFallback += secondsSince(attemptStart);
            // A failed last attempt is kept (or the window decoded again below), not retried: no fallback.
            if (i + 1 < temperatures.size()) timings.totalDecodingFallbacks += 1;
            // Also done after the last failed attempt, so that a second climb starts from the
            // prefilled state like the first.
            state.decoderInputs->reset(state.prefilledCacheSize, state.maxTokenContext);
            Logging::info("Fallback #" + std::to_string(state.fallbackCount + 1) + " (" + reason + ")");
        }
        // Reached only when there was no temperature to try.
        if (!result) throw WhisperError::decodingFailed("Decoding failed");
        return std::move(*result);
    };

    DecodingResult result = climbTemperatures(options);

    // An attempt refused for its first token ends right there, before that token, so it holds no
    // words and its other tests never ran. When the last temperature ends that way the window
    // would lose all its speech to one uncertain word: it is decoded again at every temperature
    // without the first-token test, so that the compression-ratio and log-probability tests still
    // choose the answer kept (a greedy decoding that repeats itself is retried warmer, as any
    // other).
    if (result.fallback && result.fallback->needsFallback &&
        result.fallback->fallbackReason == DecodingFallback::kFirstTokenReason) {
        // A copy, so the next window is decoded with the first-token test again.
        DecodingOptions withoutFirstTokenTest = options;
        withoutFirstTokenTest.firstTokenLogProbThreshold = std::nullopt;
        Logging::info("Decoding again from temperature " + log_text::describe(temperatures.front()) +
                      " without the first-token test");
        // Replaces the refused answer whether or not the new one passes its tests; there is no
        // third climb.
        result = climbTemperatures(withoutFirstTokenTest);
    }
    return result;
}

// Needs a tokenizer, which run has checked before calling. The segments go into the result as they
// are, with their special tokens; only the text is filtered.
std::shared_ptr<TranscriptionResult> TranscribeTask::makeResult(const std::vector<int>& tokens,
                                                                const std::vector<TranscriptionSegment>& segments,
                                                                const std::optional<std::string>& language,
                                                                const TranscriptionTimings& timings) const {
    std::vector<int> textTokens;
    for (int token : tokens) {
        if (token < tokenizer_->specialTokens().specialTokenBegin) textTokens.push_back(token);
    }
    // Decodes the tokens of all windows in one call instead of joining the segment texts, so the
    // text follows the collected tokens even if an override of afterWindowSegments changed a
    // segment's text alone.
    const std::string text = trimSpacesAndTabs(tokenizer_->decode(textTokens));
    return std::make_shared<TranscriptionResult>(text, segments, language.value_or(Constants::fallbackLanguageCode), timings,
                                                 std::nullopt);
}

}  // namespace murmelo
