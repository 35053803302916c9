#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/json_coding.h"
#include "engine/results/transcription_segment.h"
#include "engine/results/transcription_timings.h"
#include "engine/results/word_timing.h"
#include "engine/support/property_lock.h"

namespace murmelo {

// What the engine hands back for one transcribed input. Shared between tasks (held by
// shared_ptr); each field sits behind its own lock, so any thread may read or change it.
class TranscriptionResult {
public:
    TranscriptionResult(std::string text = {}, std::vector<TranscriptionSegment> segments = {}, std::string language = {},
                        TranscriptionTimings timings = {}, std::optional<float> seekTime = std::nullopt);

    std::string text() const { return text_.get(); }
    void setText(std::string value) { text_.set(std::move(value)); }
    std::vector<TranscriptionSegment> segments() const { return segments_.get(); }
    void setSegments(std::vector<TranscriptionSegment> value) { segments_.set(std::move(value)); }
    std::string language() const { return language_.get(); }
    void setLanguage(std::string value) { language_.set(std::move(value)); }
    TranscriptionTimings timings() const { return timings_.get(); }
    void setTimings(TranscriptionTimings value) { timings_.set(std::move(value)); }
    std::optional<float> seekTime() const { return seekTime_.get(); }
    void setSeekTime(std::optional<float> value) { seekTime_.set(value); }

    // In-place changes, each holding that field's lock for the whole change.
    template <typename Change>
    void modifySegments(Change&& change) { segments_.modify(std::forward<Change>(change)); }
    template <typename Change>
    void modifyTimings(Change&& change) { timings_.modify(std::forward<Change>(change)); }
    template <typename Change>
    void modifyText(Change&& change) { text_.modify(std::forward<Change>(change)); }

    // Every segment's words, in segment order.
    std::vector<WordTiming> allWords() const;

    // One debug line per segment: "[Segment i] [start --> end] text".
    void logSegments() const;
    // The timing report as one info message.
    void logTimings() const;
    // The timing report's text.
    std::string timingReport() const;

    // JSON form: "text", "segments", "language", "timings", "seekTime" (null when absent); all
    // five keys are required when reading.
    nlohmann::ordered_json toJson() const;
    static std::shared_ptr<TranscriptionResult> fromJson(const nlohmann::json& json);
    static std::shared_ptr<TranscriptionResult> fromJson(const nlohmann::ordered_json& json);

private:
    PropertyLock<std::string> text_;
    PropertyLock<std::vector<TranscriptionSegment>> segments_;
    PropertyLock<std::string> language_;
    PropertyLock<TranscriptionTimings> timings_;
    PropertyLock<std::optional<float>> seekTime_;
};

void to_json(nlohmann::json& json, const TranscriptionResult& result);
void to_json(nlohmann::ordered_json& json, const TranscriptionResult& result);

}  // namespace murmelo
