#pragma once

#include "platform/audio_recording/default_input_watcher.h"

#include <chrono>
#include <memory>

namespace tandro {

// The default input as PulseAudio (or PipeWire's PulseAudio service) gives it: a connection of its
// own, on a thread of its own, subscribed to the server's changes of inputs, outputs and defaults;
// each change is answered by asking again what the default input is (changes that come while a
// question is out are answered together). A server that cannot be reached within `connectLimit`
// is told as none.
class PulseDefaultInputWatcher : public DefaultInputWatcher {
public:
    explicit PulseDefaultInputWatcher(std::chrono::milliseconds connectLimit = std::chrono::seconds(10));
    ~PulseDefaultInputWatcher() override;
    PulseDefaultInputWatcher(const PulseDefaultInputWatcher&) = delete;
    PulseDefaultInputWatcher& operator=(const PulseDefaultInputWatcher&) = delete;

    void start(Handler handler) override;
    void stop() override;

    struct Connection;

private:
    std::chrono::milliseconds connectLimit_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tandro
