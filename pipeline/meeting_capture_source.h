#pragma once

#include "platform/audio_recording/audio_capture_source.h"

#include <functional>
#include <memory>

namespace tandro {

class UserDefaults;

// The capture source a meeting records from: the microphone, with what the
// computer plays mixed in while "captureSystemAudio" is on (also when it was
// never set, or holds something other than a switch). Read at each call, so a
// change takes effect at the next recording. Either way the recording keeps the
// meeting's time from Record on (see MixedCaptureSource): alone, the
// microphone is paced by silence that stands in for the other side. Beside the
// other side, the microphone follows what the sound server gives as the
// meeting's input (see FollowingMicrophone).
class MeetingCaptureSource {
public:
    using Factory = std::function<std::shared_ptr<AudioCaptureSource>()>;

    // The real devices: PortAudio's default input and the sound server's output monitor.
    static std::shared_ptr<AudioCaptureSource> make(const UserDefaults& defaults);
    static std::shared_ptr<AudioCaptureSource> make(const UserDefaults& defaults, const Factory& microphone,
                                                    const Factory& monitor);

    static bool capturesSystemAudio(const UserDefaults& defaults);
    // Whether a sound server offers the default output's monitor now; waits
    // for the server a few seconds at most.
    static bool systemAudioAvailable();
};

}  // namespace tandro
