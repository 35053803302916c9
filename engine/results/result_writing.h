#pragma once

#include <exception>
#include <filesystem>
#include <string>

#include "engine/results/transcription_result.h"

namespace murmelo {

// What a write ended with: the written file's URL ("file://" and the absolute path), or the error.
struct ResultWriteOutcome {
    std::string url;
    std::exception_ptr error;

    bool ok() const { return !error; }
    std::string errorDescription() const;
};

// A writer of finished transcriptions into one output folder. Writes never throw: failures come
// back in the outcome. Every file is replaced atomically, so a reader sees a whole file.
class ResultWriting {
public:
    virtual ~ResultWriting() = default;

    virtual const std::string& outputDir() const = 0;
    // Writes <outputDir>/<fileName><extension>.
    virtual ResultWriteOutcome write(const TranscriptionResult& result, const std::string& fileName) const = 0;

    // "HH:MM:SS<marker>mmm" when there are hours or they are asked for, else "MM:SS<marker>mmm".
    // The time is rounded once to whole milliseconds in double precision; negative and
    // non-finite times count as 0.
    static std::string formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker);
    // "<number>\n<start> --> <end>\n<text>\n\n", hours always shown, marker ",".
    static std::string formatSrtBlock(int number, float start, float end, const std::string& text);
    // "<start> --> <end>\n<text>\n\n", hours only when present, marker ".".
    static std::string formatVttBlock(float start, float end, const std::string& text);

protected:
    // "file://" + the absolute path, bytes outside the unreserved set and "/" percent-encoded.
    static std::string fileUrl(const std::filesystem::path& file);
    // Writes the bytes atomically and answers the outcome.
    static ResultWriteOutcome writeText(const std::filesystem::path& file, const std::string& bytes);
};

}  // namespace murmelo
