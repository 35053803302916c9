#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tandro {

// The five playback speeds of the recording tab, slowest first. Each has a
// label (its raw value, ending in the multiplication sign) and a factor for
// the player.
enum class PlaybackRate { slow, normal, fast1, fast2, fast3 };

inline constexpr std::array<PlaybackRate, 5> kAllPlaybackRates = {
    PlaybackRate::slow, PlaybackRate::normal, PlaybackRate::fast1, PlaybackRate::fast2, PlaybackRate::fast3};

// "0.75×", "1×", "1.25×", "1.5×", "2×".
QString playbackRateLabel(PlaybackRate rate);
// 0.75, 1, 1.25, 1.5, 2.
float playbackRateFactor(PlaybackRate rate);
// The rate whose label is exactly `label`; nothing for any other text.
std::optional<PlaybackRate> playbackRateFromLabel(const QString& label);

}  // namespace tandro
