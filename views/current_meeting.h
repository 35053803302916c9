#pragma once

#include "core/meeting.h"

#include <functional>
#include <optional>

namespace tandro {

class MeetingLibrary;

// The meeting of a running recording, as the recording engine holds it (none
// while no recording runs). The host connects it to the engine.
using RecordingMeetingSource = std::function<std::optional<Meeting>()>;

// The current copy of `given`: the first meeting of the library with its id,
// else the running recording's meeting when it is the same one, else `given`.
Meeting currentMeetingOf(const Meeting& given, const MeetingLibrary* library,
                         const RecordingMeetingSource& recording = {});

}  // namespace tandro
