/*
 * Builds the refusal message from the rate and the supported limits, and gives readers one check
 * that throws it.
 */
#include "platform/audio_decoding/unsupported_sample_rate_error.h"

#include <string>

namespace tandro {

UnsupportedSampleRateError::UnsupportedSampleRateError(long long sampleRate)
    : AudioFileError("its sample rate of " + std::to_string(sampleRate) + " Hz is outside the " +
                     std::to_string(kLowestSampleRate) + " to " + std::to_string(kHighestSampleRate) +
                     " Hz that can be played and converted"),
      sampleRate_(sampleRate) {}

void UnsupportedSampleRateError::check(long long sampleRate) {
    // Both limits are inclusive: 1000 passes and 999 throws.
    if (!isSupported(sampleRate)) throw UnsupportedSampleRateError(sampleRate);
}

}  // namespace tandro
