#pragma once

#include "engine/audio/channel_mode.h"

namespace murmelo {

// The engine's audio input settings: how multi-channel audio becomes one channel.
struct AudioInputConfig {
    ChannelMode channelMode = ChannelMode::sumChannels();
};

}  // namespace murmelo
