#pragma once

#include "core/meeting.h"

#include <QObject>
#include <QString>

#include <functional>

namespace tandro {

class MeetingLibrary;
class RecordingControls;

// Where the edits of the meeting views go: into the running recording when it
// records the edited meeting, otherwise into the meeting library (which saves
// the folder's "metadata.json" in the background). Main thread only.
namespace meeting_edits {

enum class Target { none, recording, library };

// Renames `shown` to `edited` trimmed of spaces and tabs. Nothing happens
// (`none`) for a blank title or one equal to the title shown now (`currentTitle`).
Target saveTitle(const Meeting& shown, const QString& edited, const QString& currentTitle,
                 RecordingControls* recorder, MeetingLibrary* library);

struct DetailsSave {
    Target target = Target::none;
    Meeting saved;  // the meeting as handed on
};

// Saves the metadata tab's three fields for `shown`: the title trimmed (a blank
// one keeps the meeting's title), attendees and tags split at commas. Only
// these three fields change; the rest is taken from the current copy.
DetailsSave saveDetails(const Meeting& shown, const QString& editedTitle, const QString& editedAttendees,
                        const QString& editedTags, RecordingControls* recorder, MeetingLibrary* library);

// Tells whether a library save of `saved` reached the disk: `done(true)` once
// its "metadata.json" holds the saved title, attendees and tags, `done(false)`
// when it does not. `done` runs on the main thread, and only while `context` lives.
using WriteCheck = std::function<void(const Meeting& saved, QObject* context, std::function<void(bool)> done)>;

// The check against the library's own background saves: waits (off the main
// thread) for the saves asked for so far, then reads the file back.
WriteCheck libraryWriteCheck(MeetingLibrary* library);

// Whether the "metadata.json" in `saved`'s folder holds its id, title,
// attendees and tags.
bool metadataFileHolds(const Meeting& saved);

}  // namespace meeting_edits
}  // namespace tandro
