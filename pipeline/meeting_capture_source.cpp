#include "pipeline/meeting_capture_source.h"

#include "platform/audio_recording/following_microphone.h"
#include "platform/audio_recording/mixed_capture_source.h"
#include "platform/audio_recording/port_audio_capture_source.h"
#include "platform/audio_recording/pulse_default_input_watcher.h"
#include "platform/audio_recording/pulse_monitor_capture_source.h"
#include "platform/audio_recording/silent_capture_source.h"
#include "platform/defaults/user_defaults.h"

namespace tandro {

bool MeetingCaptureSource::capturesSystemAudio(const UserDefaults& defaults) {
    return defaults.boolValue("captureSystemAudio").value_or(true);
}

bool MeetingCaptureSource::systemAudioAvailable() {
    return PulseMonitorCaptureSource::findDefaultMonitor(std::chrono::seconds(5)).has_value();
}

std::shared_ptr<AudioCaptureSource> MeetingCaptureSource::make(const UserDefaults& defaults) {
    // Beside the output's monitor only a microphone is taken: the monitor as the default input
    // would be the other side a second time.
    const auto input = capturesSystemAudio(defaults) ? PortAudioCaptureSource::Input::microphoneOnly
                                                     : PortAudioCaptureSource::Input::any;
    return make(
        defaults, [input] { return std::make_shared<PortAudioCaptureSource>(input); },
        [] { return std::make_shared<PulseMonitorCaptureSource>(); });
}

std::shared_ptr<AudioCaptureSource> MeetingCaptureSource::make(const UserDefaults& defaults, const Factory& microphone,
                                                               const Factory& monitor) {
    if (!capturesSystemAudio(defaults)) {
        // Alone, the microphone keeps the meeting's time all the same: silence keeps its place
        // from Record on while it delivers nothing.
        std::shared_ptr<AudioCaptureSource> alone = microphone();
        auto pace = std::make_shared<SilentCaptureSource>(alone->sampleRate());
        return std::make_shared<MixedCaptureSource>(std::move(alone), std::move(pace), AudioMixer::Settings{},
                                                    MixedCaptureSource::Clock{}, MixedCaptureSource::OtherSide::none);
    }
    // Beside the output's monitor the microphone is whatever the sound server gives as the
    // meeting's input, and never that monitor: it is followed while the meeting runs.
    auto following =
        std::make_shared<FollowingMicrophone>(microphone(), std::make_unique<PulseDefaultInputWatcher>());
    return std::make_shared<MixedCaptureSource>(std::move(following), monitor());
}

}  // namespace tandro
