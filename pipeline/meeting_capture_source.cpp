#include "pipeline/meeting_capture_source.h"

#include "platform/audio_recording/mixed_capture_source.h"
#include "platform/audio_recording/port_audio_capture_source.h"
#include "platform/audio_recording/pulse_monitor_capture_source.h"
#include "platform/defaults/user_defaults.h"

namespace tandro {

bool MeetingCaptureSource::capturesSystemAudio(const UserDefaults& defaults) {
    return defaults.boolValue("captureSystemAudio").value_or(true);
}

bool MeetingCaptureSource::systemAudioAvailable() {
    return PulseMonitorCaptureSource::findDefaultMonitor(std::chrono::seconds(5)).has_value();
}

std::shared_ptr<AudioCaptureSource> MeetingCaptureSource::make(const UserDefaults& defaults) {
    return make(
        defaults, [] { return std::make_shared<PortAudioCaptureSource>(); },
        [] { return std::make_shared<PulseMonitorCaptureSource>(); });
}

std::shared_ptr<AudioCaptureSource> MeetingCaptureSource::make(const UserDefaults& defaults, const Factory& microphone,
                                                               const Factory& monitor) {
    if (!capturesSystemAudio(defaults)) return microphone();
    return std::make_shared<MixedCaptureSource>(microphone(), monitor());
}

}  // namespace tandro
