/*
 * Sends title and metadata edits to the recorder while it is recording the edited meeting, and to
 * the library otherwise. Both save functions try the recorder first and fall through to the
 * library if it refuses the update, then report where the edit went. The library path edits a copy
 * looked up by id and hands the whole meeting back. Afterwards a write check can wait for the
 * library's saves in the background and compare the file on disk with what was saved.
 */
#include "views/meeting_edits.h"

#include "core/meeting_library.h"
#include "core/metadata_payload.h"
#include "pipeline/recording_state.h"
#include "platform/main_actor/main_actor.h"
#include "views/meeting_fields.h"
#include "views/recording_controls.h"
#include "views/text_trim.h"

#include <QPointer>

#include <fstream>
#include <sstream>

namespace tandro::meeting_edits {

namespace {

// Looks the meeting up by id so that an edit lands on the library's current values, not on the
// possibly older ones a view holds. Without a library, or when the id is not listed, `shown`
// itself is the base.
Meeting libraryCopyOf(const Meeting& shown, const MeetingLibrary* library) {
    if (library) {
        for (const Meeting& listed : library->meetings()) {
            if (listed.id == shown.id) return listed;
        }
    }
    return shown;
}

bool recordsMeeting(const RecordingControls* recorder, const Meeting& shown) {
    if (!recorder || recorder->state() == RecordingState::idle) return false;
    // A recorder that is not idle may still have no meeting, so the optional is tested before its
    // id.
    const std::optional<Meeting> current = recorder->currentMeeting();
    return current && current->id == shown.id;
}

}  // namespace

Target saveTitle(const Meeting& shown, const QString& edited, const QString& currentTitle,
                 RecordingControls* recorder, MeetingLibrary* library) {
    const QString title = trimHorizontalSpace(edited);
    // The trimmed text is compared, so "Standup " typed over "Standup" is no change and starts no
    // save.
    if (title.isEmpty() || title == currentTitle) return Target::none;
    // Only the meeting the engine records is renamed through it; any other
    // meeting shown while a recording runs is renamed in the library.
    if (recordsMeeting(recorder, shown) && recorder->updateCurrentMeeting(shown.id, MeetingEdit{title, {}, {}})) {
        return Target::recording;
    }
    if (!library) return Target::none;
    Meeting updated = libraryCopyOf(shown, library);
    updated.title = title;
    library->updateMeeting(updated);
    return Target::library;
}

DetailsSave saveDetails(const Meeting& shown, const QString& editedTitle, const QString& editedAttendees,
                        const QString& editedTags, RecordingControls* recorder, MeetingLibrary* library) {
    DetailsSave result;
    // A true result means `currentMeeting()` just held a value, which the dereference below relies
    // on.
    if (recordsMeeting(recorder, shown)) {
        const Meeting current = *recorder->currentMeeting();
        MeetingEdit edit;
        edit.title = meeting_fields::savedTitle(editedTitle, current.title);
        edit.attendees = meeting_fields::splitList(editedAttendees);
        edit.tags = meeting_fields::splitList(editedTags);
        if (recorder->updateCurrentMeeting(shown.id, edit)) {
            result.target = Target::recording;
            // Read again after the update, so that `saved` is the recorder's version and not one
            // patched together here.
            result.saved = *recorder->currentMeeting();
            return result;
        }
    }
    // The target is still `none` here and `saved` a default meeting, so callers must look at
    // `target` first.
    if (!library) return result;
    Meeting updated = libraryCopyOf(shown, library);
    updated.title = meeting_fields::savedTitle(editedTitle, updated.title);
    updated.attendees = meeting_fields::splitList(editedAttendees);
    updated.tags = meeting_fields::splitList(editedTags);
    library->updateMeeting(updated);
    result.target = Target::library;
    result.saved = updated;
    return result;
}

bool metadataFileHolds(const Meeting& saved) {
    std::ifstream in(saved.folderURL / "metadata.json", std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in.good() && !in.eof()) return false;
    const std::optional<Meeting> stored =
        MetadataPayload::decodeMeeting(bytes.str(), saved.folderURL, CalendarContext::system());
    // Only the id and the three editable fields count; a difference in another field, such as the
    // status, does not fail the check.
    return stored && stored->id == saved.id && stored->title == saved.title && stored->attendees == saved.attendees &&
           stored->tags == saved.tags;
}

WriteCheck libraryWriteCheck(MeetingLibrary* library) {
    QPointer<MeetingLibrary> guarded(library);
    return [guarded](const Meeting& saved, QObject* context, std::function<void(bool)> done) {
        MeetingLibrary* target = guarded.data();
        // With the library gone there is nothing to wait for: `done` runs at once, before this
        // call returns.
        if (!target) {
            done(false);
            return;
        }
        // The library lives for the whole run (tests keep theirs until the
        // check has answered); its saves run one after another, so once those
        // asked for so far are done the file holds this save or a later one.
        runInBackground([target, saved] {
            // Has to come before the read, or the file could still hold the values from before the
            // save. It blocks, hence the background thread.
            target->waitForPendingSaves();
            return metadataFileHolds(saved);
        }).then(context, [done = std::move(done)](bool written) { done(written); });
    };
}

}  // namespace tandro::meeting_edits
