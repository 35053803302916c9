/*
 * Maps each playback rate to its label and its player factor, and finds a rate again from its
 * label.
 */
#include "views/playback_rate.h"

namespace tandro {

QString playbackRateLabel(PlaybackRate rate) {
    switch (rate) {
        case PlaybackRate::slow: return QStringLiteral("0.75\u00D7");
        case PlaybackRate::normal: return QStringLiteral("1\u00D7");
        case PlaybackRate::fast1: return QStringLiteral("1.25\u00D7");
        case PlaybackRate::fast2: return QStringLiteral("1.5\u00D7");
        case PlaybackRate::fast3: return QStringLiteral("2\u00D7");
    }
    // Reached just for a value outside the enumerators; the factor below falls back to normal
    // speed there.
    return {};
}

float playbackRateFactor(PlaybackRate rate) {
    switch (rate) {
        case PlaybackRate::slow: return 0.75f;
        case PlaybackRate::normal: return 1.0f;
        case PlaybackRate::fast1: return 1.25f;
        case PlaybackRate::fast2: return 1.5f;
        case PlaybackRate::fast3: return 2.0f;
    }
    return 1.0f;
}

// Compares with the generated labels, so the two directions cannot drift apart: "1.5×" gives
// fast2, while "1.5" without the sign gives nothing.
std::optional<PlaybackRate> playbackRateFromLabel(const QString& label) {
    for (PlaybackRate rate : kAllPlaybackRates) {
        if (playbackRateLabel(rate) == label) return rate;
    }
    return std::nullopt;
}

}  // namespace tandro
