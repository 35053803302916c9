/*
 * Converts the timings to and from JSON by walking a single table of keys and fields. Writer and
 * reader each pass a visitor to that walk, so both use the same keys in the same order. The walk
 * is a template over constness: the writer visits read-only fields, the reader writable ones.
 */
#include "engine/results/transcription_timings.h"

namespace murmelo {

namespace {

// The fields in order, with their JSON keys.
template <typename Timings, typename Visit>
void forEachField(Timings& t, Visit&& visit) {
    // Each key is spelled just here for both directions. A field added to the struct but not to
    // this list would be neither written nor read, with no compile error.
    visit("pipelineStart", t.pipelineStart);
    visit("firstTokenTime", t.firstTokenTime);
    visit("inputAudioSeconds", t.inputAudioSeconds);
    visit("modelLoading", t.modelLoading);
    visit("prewarmLoadTime", t.prewarmLoadTime);
    visit("encoderLoadTime", t.encoderLoadTime);
    visit("decoderLoadTime", t.decoderLoadTime);
    visit("encoderSpecializationTime", t.encoderSpecializationTime);
    visit("decoderSpecializationTime", t.decoderSpecializationTime);
    visit("tokenizerLoadTime", t.tokenizerLoadTime);
    visit("audioLoading", t.audioLoading);
    visit("audioProcessing", t.audioProcessing);
    visit("logmels", t.logmels);
    visit("encoding", t.encoding);
    visit("prefill", t.prefill);
    visit("decodingInit", t.decodingInit);
    visit("decodingLoop", t.decodingLoop);
    visit("decodingPredictions", t.decodingPredictions);
    visit("decodingFiltering", t.decodingFiltering);
    visit("decodingSampling", t.decodingSampling);
    visit("decodingFallback", t.decodingFallback);
    visit("decodingWindowing", t.decodingWindowing);
    visit("decodingKvCaching", t.decodingKvCaching);
    visit("decodingWordTimestamps", t.decodingWordTimestamps);
    visit("decodingNonPrediction", t.decodingNonPrediction);
    visit("totalAudioProcessingRuns", t.totalAudioProcessingRuns);
    visit("totalLogmelRuns", t.totalLogmelRuns);
    visit("totalEncodingRuns", t.totalEncodingRuns);
    visit("totalDecodingLoops", t.totalDecodingLoops);
    visit("totalKVUpdateRuns", t.totalKVUpdateRuns);
    visit("totalTimestampAlignmentRuns", t.totalTimestampAlignmentRuns);
    visit("totalDecodingFallbacks", t.totalDecodingFallbacks);
    visit("totalDecodingWindows", t.totalDecodingWindows);
    visit("fullPipeline", t.fullPipeline);
}

template <typename Json>
void writeJson(Json& json, const TranscriptionTimings& timings) {
    json = Json::object();
    // Values are written as they stand, so a pipelineStart that was never set appears as the
    // largest finite double, not as null or a missing key.
    forEachField(timings, [&](const char* key, const double& value) { json[key] = value; });
}

template <typename Json>
void readJson(const Json& json, TranscriptionTimings& timings) {
    TranscriptionTimings result;
    // The visitor gets a reference to the field itself, so the assignment lands directly in
    // result.
    forEachField(result, [&](const char* key, double& value) {
        value = json_coding::asDouble(json_coding::member(json, key), key);
    });
    // Assigned only after the walk is complete, so an exception on one key leaves the caller's
    // timings unchanged.
    timings = result;
}

}  // namespace

MURMELO_JSON_CODING_DEFINE(TranscriptionTimings)

}  // namespace murmelo
