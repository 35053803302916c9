/*
 * Formats times and subtitle cues, and writes finished text to disk for the result writers. Both
 * block formatters go through formatTime, which works on whole milliseconds, and differ only in
 * hour display and decimal marker. writeText does the file work and turns any exception into a
 * returned outcome, with fileUrl supplying the address on success.
 */
#include "engine/results/result_writing.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "engine/whisper_error.h"
#include "platform/files/atomic_file.h"
#include "platform/http/percent_encoding.h"

namespace murmelo {

std::string ResultWriteOutcome::errorDescription() const {
    return error ? describeError(error) : std::string();
}

std::string ResultWriting::formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker) {
    const double value = std::isfinite(seconds) && seconds > 0.0f ? static_cast<double>(seconds) : 0.0;
    // Rounding happens before the split so that a carry reaches every field: 59.9996 gives 60000
    // ms and prints "01:00.000", where rounding the fraction alone would give 1000 milliseconds.
    const auto totalMilliseconds = static_cast<std::int64_t>(std::llround(value * 1000.0));
    // Hours are not wrapped at 24, and %02lld is only a minimum width, so 100 hours print as
    // "100".
    const auto hours = totalMilliseconds / 3600000;
    const auto minutes = totalMilliseconds / 60000 % 60;
    const auto wholeSeconds = totalMilliseconds / 1000 % 60;
    const auto milliseconds = totalMilliseconds % 1000;
    char text[96];
    if (hours > 0 || alwaysIncludeHours) {
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(wholeSeconds));
    } else {
        std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(minutes),
                      static_cast<long long>(wholeSeconds));
    }
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%03lld", static_cast<long long>(milliseconds));
    return std::string(text) + decimalMarker + fraction;
}

std::string ResultWriting::formatSrtBlock(int number, float start, float end, const std::string& text) {
    return std::to_string(number) + "\n" + formatTime(start, true, ",") + " --> " + formatTime(end, true, ",") + "\n" +
           text + "\n\n";
}

std::string ResultWriting::formatVttBlock(float start, float end, const std::string& text) {
    return formatTime(start, false, ".") + " --> " + formatTime(end, false, ".") + "\n" + text + "\n\n";
}

std::string ResultWriting::fileUrl(const std::filesystem::path& file) {
    // The path is made absolute and its "." and ".." parts are folded textually, without resolving
    // symbolic links.
    return "file://" + tandro::percentEncode(std::filesystem::absolute(file).lexically_normal().string(), "-._~/");
}

ResultWriteOutcome ResultWriting::writeText(const std::filesystem::path& file, const std::string& bytes) {
    try {
        tandro::writeFileAtomically(file, bytes);
        // The URL is built inside the try block, so an exception from the path functions is
        // returned in the outcome too.
        return {fileUrl(file), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

}  // namespace murmelo
