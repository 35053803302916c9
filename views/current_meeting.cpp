/*
 * Replaces a possibly outdated meeting value with a fresher copy of the same id, if there is one.
 */
#include "views/current_meeting.h"

#include "core/meeting_library.h"

namespace tandro {

Meeting currentMeetingOf(const Meeting& given, const MeetingLibrary* library, const RecordingMeetingSource& recording) {
    if (library) {
        for (const Meeting& meeting : library->meetings()) {
            if (meeting.id == given.id) return meeting;
        }
    }
    // Calling an empty std::function throws, so the source is tested first.
    if (recording) {
        if (std::optional<Meeting> live = recording(); live && live->id == given.id) return *live;
    }
    return given;
}

}  // namespace tandro
