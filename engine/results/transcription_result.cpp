/*
 * Builds transcription results, converts them to and from JSON, and reports their segments and
 * timings to the log. One writing and one reading template serve both nlohmann JSON types, and the
 * public conversion functions only choose the type. The two templates must agree on key names and
 * on which keys are present. The reports read the result through its accessors and change nothing.
 */
#include "engine/results/transcription_result.h"

#include <cstdio>

#include "engine/support/logging.h"

namespace murmelo {

namespace {

// The format must consume exactly one double. Output beyond 63 characters is cut off by snprintf.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

template <typename Json>
Json writeResult(const TranscriptionResult& r) {
    Json json = Json::object();
    // With ordered_json the keys appear in the order assigned here, so moving these statements
    // changes the output; plain json sorts its keys.
    json["text"] = r.text();
    Json segments = Json::array();
    for (const auto& segment : r.segments()) segments.push_back(segment);
    json["segments"] = segments;
    json["language"] = r.language();
    json["timings"] = r.timings();
    const auto seek = r.seekTime();
    // A missing seek time is written as null and the key is kept, because readResult looks it up
    // in every document.
    json["seekTime"] = seek ? Json(json_coding::number(*seek)) : Json(nullptr);
    return json;
}

template <typename Json>
std::shared_ptr<TranscriptionResult> readResult(const Json& json) {
    using namespace json_coding;
    const std::string text = asString(member(json, "text"), "text");
    const auto& segmentList = member(json, "segments");
    // The kind is checked before the loop because nlohmann iterates null as zero elements and an
    // object as its values, so either could otherwise be taken for a segment list.
    if (!segmentList.is_array()) typeMismatch(segmentList, "type must be array for \"segments\"");
    std::vector<TranscriptionSegment> segments;
    for (const auto& segment : segmentList) segments.push_back(segment.template get<TranscriptionSegment>());
    const std::string language = asString(member(json, "language"), "language");
    const auto timings = member(json, "timings").template get<TranscriptionTimings>();
    const auto& seek = member(json, "seekTime");  // required, may be null
    std::optional<float> seekTime;
    if (!seek.is_null()) seekTime = asFloat(seek, "seekTime");
    return std::make_shared<TranscriptionResult>(text, std::move(segments), language, timings, seekTime);
}

}  // namespace

TranscriptionResult::TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments, std::string language,
                                         TranscriptionTimings timings, std::optional<float> seekTime)
    : text_(std::move(text)),
      segments_(std::move(segments)),
      language_(std::move(language)),
      timings_(std::move(timings)),
      seekTime_(seekTime) {}

std::vector<WordTiming> TranscriptionResult::allWords() const {
    std::vector<WordTiming> words;
    for (const auto& segment : segments()) {
        // Segments without word timings add nothing, so the result may be empty or cover only part
        // of the transcript. Words keep segment order.
        if (segment.words) words.insert(words.end(), segment.words->begin(), segment.words->end());
    }
    return words;
}

void TranscriptionResult::logSegments() const {
    // Leaving early avoids copying the list and formatting a line per segment when debug output is
    // off.
    if (!Logging::shouldWrite(Logging::LogType::debug)) return;
    const auto list = segments();
    for (std::size_t i = 0; i < list.size(); ++i) {
        Logging::debug("[Segment " + std::to_string(i) + "] [" + formatted("%.2f", list[i].start) + " --> " +
                       formatted("%.2f", list[i].end) + "] " + list[i].text);
    }
}

std::string TranscriptionResult::timingReport() const {
    const TranscriptionTimings t = timings();
    std::size_t totalTokens = 0;
    for (const auto& segment : segments()) totalTokens += segment.tokens.size();
    // The larger of the loop and pipeline times, scaled from seconds to milliseconds, is the
    // common reference total handed to each timing line.
    const double full = std::max(t.decodingLoop, t.fullPipeline) * 1000.0;
    auto line = [&](double time, double runs) { return Logging::formatTimingLine(time, runs, full); };
    // The rate counts decoding loops, not the totalTokens summed from the segments, so the two
    // printed figures need not match. For example, 200 loops in a 4 second pipeline over 20
    // seconds of audio give 50 tok/s, a real time factor of 0.2 and a speed factor of 5.
    const double tokensPerSecond = t.totalDecodingLoops / t.fullPipeline;
    const double realTimeFactor = t.fullPipeline / t.inputAudioSeconds;
    const double speedFactor = 1.0 / realTimeFactor;

    std::string report;
    report += "---- Transcription Timings ----\nAudio Load:          " + line(t.audioLoading, 1);
    report += "\nAudio Processing:    " + line(t.audioProcessing, t.totalAudioProcessingRuns);
    report += "\nMels:                " + line(t.logmels, t.totalLogmelRuns);
    report += "\nEncoding:            " + line(t.encoding, t.totalEncodingRuns);
    report += "\nMatrices Init:       " + line(t.decodingInit, 1);
    report += "\nPrefill:             " + line(t.prefill, 1);
    report += "\nDecoding:            " + line(t.decodingPredictions, t.totalDecodingLoops);
    report += "\nNon-inference:       " + line(t.decodingNonPrediction, t.totalDecodingLoops);
    report += "\n- Logit Filtering:   " + line(t.decodingFiltering, t.totalDecodingLoops);
    report += "\n- Sampling:          " + line(t.decodingSampling, t.totalDecodingLoops);
    report += "\n- Kv Caching:        " + line(t.decodingKvCaching, t.totalKVUpdateRuns);
    report += "\n- Word Timestamps:   " + line(t.decodingWordTimestamps, t.totalTimestampAlignmentRuns);
    // Word timestamp time is subtracted because it has its own line just above: 0.5 of windowing
    // with 0.2 of word timestamps shows as 0.3.
    report += "\n- Windowing:         " + line(t.decodingWindowing - t.decodingWordTimestamps, t.totalDecodingWindows);
    report += "\nFallbacks:           " + line(t.decodingFallback, t.totalDecodingFallbacks);
    report += "\nDecoding Full Loop:  " + line(t.decodingLoop, t.totalDecodingLoops);
    report += "\n-------------------------------\nModel Load Time:               " + formatted("%.2f", t.modelLoading);
    report += " seconds\n- Prewarm:                     " + formatted("%.2f", t.prewarmLoadTime);
    report += " seconds\n- Encoder:                     " + formatted("%.2f", t.encoderLoadTime);
    report += " seconds\n- Decoder:                     " + formatted("%.2f", t.decoderLoadTime);
    report += " seconds\n- Tokenizer:                   " + formatted("%.2f", t.tokenizerLoadTime);
    report += " seconds\nInference Duration (Global):   " + formatted("%.2f", t.fullPipeline);
    // The count of audio processing runs stands for the number of windows, both as the divisor
    // here and as the figure on the next line, where 5 runs print as "5.00".
    report += " seconds\n- Decoding Loop (Avg/window):  " + formatted("%.2f", t.decodingLoop / t.totalAudioProcessingRuns);
    report += " seconds\n- Audio Windows:               " + formatted("%.2f", t.totalAudioProcessingRuns);
    // Both values are points in time, and only their difference is a duration.
    report += "\nTime to first token:           " + formatted("%.2f", t.firstTokenTime - t.pipelineStart);
    report += " seconds\nTotal Tokens:                  " + std::to_string(totalTokens);
    report += "\nTokens per Second:             " + formatted("%.2f", tokensPerSecond);
    report += " tok/s\nReal Time Factor:              " + formatted("%.3f", realTimeFactor);
    report += "\nSpeed Factor:                  " + formatted("%.3f", speedFactor);
    report += "\nFallbacks:                     " + log_text::describeFloating(t.totalDecodingFallbacks);
    return report;
}

void TranscriptionResult::logTimings() const {
    // The level is tested first so that the whole report is not built just to be dropped.
    if (!Logging::shouldWrite(Logging::LogType::info)) return;
    Logging::info(timingReport());
}

// Uses the ordered type so that the keys keep the order in which writeResult assigns them.
nlohmann::ordered_json TranscriptionResult::toJson() const { return writeResult<nlohmann::ordered_json>(*this); }

// The template argument is deduced from the parameter, so each overload parses its own JSON type
// without converting to the other.
std::shared_ptr<TranscriptionResult> TranscriptionResult::fromJson(const nlohmann::json& json) { return readResult(json); }
std::shared_ptr<TranscriptionResult> TranscriptionResult::fromJson(const nlohmann::ordered_json& json) {
    return readResult(json);
}

// nlohmann finds these overloads by argument-dependent lookup, so they must stay in the namespace
// of TranscriptionResult for a result to be assignable to a JSON value. Each one names the JSON
// type of its target, which avoids a conversion between the two.
void to_json(nlohmann::json& json, const TranscriptionResult& result) { json = writeResult<nlohmann::json>(result); }
void to_json(nlohmann::ordered_json& json, const TranscriptionResult& result) {
    json = writeResult<nlohmann::ordered_json>(result);
}

}  // namespace murmelo
