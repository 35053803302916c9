#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/json_coding.h"

namespace murmelo {

// How a multi-channel source becomes one channel: one specific channel, or a mix of the
// listed channels (all channels when no list, or an empty list, is given).
class ChannelMode {
public:
    enum class Kind { specificChannel, sumChannels };

    // All channels summed.
    ChannelMode() : ChannelMode(Kind::sumChannels, 0, std::nullopt) {}

    static ChannelMode specificChannel(int channel) { return ChannelMode(Kind::specificChannel, channel, std::nullopt); }
    static ChannelMode sumChannels(std::optional<std::vector<int>> channels = std::nullopt) {
        return ChannelMode(Kind::sumChannels, 0, std::move(channels));
    }

    Kind kind() const { return kind_; }
    int channel() const { return channel_; }
    const std::optional<std::vector<int>>& channels() const { return channels_; }

    friend bool operator==(const ChannelMode& a, const ChannelMode& b) {
        if (a.kind_ != b.kind_) return false;
        return a.kind_ == Kind::specificChannel ? a.channel_ == b.channel_ : a.channels_ == b.channels_;
    }

private:
    ChannelMode(Kind kind, int channel, std::optional<std::vector<int>> channels)
        : kind_(kind), channel_(channel), channels_(std::move(channels)) {}

    Kind kind_;
    int channel_;
    std::optional<std::vector<int>> channels_;
};

// {"specificChannel": {"_0": 1}}, {"sumChannels": {"_0": [0, 2]}}, {"sumChannels": {}}.
// Reading an object with other than exactly one key throws std::invalid_argument
// "Invalid number of keys found, expected one.".
MURMELO_JSON_CODING(ChannelMode)

}  // namespace murmelo

template <>
struct std::hash<murmelo::ChannelMode> {
    std::size_t operator()(const murmelo::ChannelMode& mode) const noexcept {
        std::size_t h = static_cast<std::size_t>(mode.kind()) * 1000003u;
        if (mode.kind() == murmelo::ChannelMode::Kind::specificChannel) return h ^ std::hash<int>()(mode.channel());
        if (!mode.channels()) return h ^ 0x9E3779B9u;
        for (int c : *mode.channels()) h = h * 31 + std::hash<int>()(c);
        return h;
    }
};
