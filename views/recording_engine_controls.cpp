/*
 * Forwards calls to the recording engine and its signals back to the views. The engine is held by
 * a guarded pointer, so once it is destroyed the getters answer idle or empty and the operations
 * do nothing. Titles go straight to the engine, while attendees and tags wait in carried_ until
 * the engine turns idle and are then written to the library.
 */
#include "views/recording_engine_controls.h"

#include "core/meeting_library.h"
#include "pipeline/recording_engine.h"

#include <QTimer>

namespace tandro {

RecordingEngineControls::RecordingEngineControls(RecordingEngine& engine, QObject* parent, MeetingLibrary* library)
    : RecordingControls(parent), engine_(&engine), library_(library) {
    connect(&engine, &RecordingEngine::stateChanged, this, &RecordingControls::stateChanged);
    connect(&engine, &RecordingEngine::stateChanged, this, [this] {
        // The engine goes idle before it adds the stopped meeting to the
        // library: apply the carried edits once that has happened.
        if (engine_ && engine_->state() == RecordingState::idle && !carriedId_.isNull()) {
            // The zero delay lets the engine finish its stop and return to the event loop first.
            // With this object as context, the call is dropped if the object is destroyed before
            // then.
            QTimer::singleShot(0, this, &RecordingEngineControls::carryEditsToLibrary);
        }
    });
    connect(&engine, &RecordingEngine::currentMeetingChanged, this, &RecordingControls::currentMeetingChanged);
    connect(&engine, &RecordingEngine::systemAudioFailureChanged, this, &RecordingControls::systemAudioFailureChanged);
    connect(&engine, &RecordingEngine::microphoneFailureChanged, this, &RecordingControls::microphoneFailureChanged);
}

QString RecordingEngineControls::systemAudioFailure() const {
    return engine_ ? engine_->systemAudioFailure() : QString();
}

QString RecordingEngineControls::microphoneFailure() const {
    return engine_ ? engine_->microphoneFailure() : QString();
}

RecordingState RecordingEngineControls::state() const {
    return engine_ ? engine_->state() : RecordingState::idle;
}

std::optional<Meeting> RecordingEngineControls::currentMeeting() const {
    return engine_ ? engine_->currentMeeting() : std::nullopt;
}

QString RecordingEngineControls::pendingTitle() const {
    return engine_ ? engine_->pendingTitle() : QString();
}

void RecordingEngineControls::setPendingTitle(const QString& title) {
    if (engine_) engine_->setPendingTitle(title);
}

void RecordingEngineControls::setCurrentMeetingTitle(const QString& title) {
    if (engine_) engine_->setCurrentMeetingTitle(title);
}

bool RecordingEngineControls::updateCurrentMeeting(const QUuid& id, const MeetingEdit& edit) {
    if (!engine_ || engine_->state() == RecordingState::idle) return false;
    const std::optional<Meeting>& current = engine_->currentMeeting();
    if (!current || current->id != id) return false;
    // Checked before the title is applied, so a refused edit changes nothing, even when it also
    // holds a title.
    if ((edit.attendees || edit.tags) && !library_) return false;
    if (edit.title) {
        engine_->setPendingTitle(*edit.title);
        engine_->setCurrentMeetingTitle(*edit.title);
    }
    if (edit.attendees || edit.tags) {
        // Edits carried for another meeting are dropped here, so they cannot reach this one.
        if (carriedId_ != id) carried_ = MeetingEdit{};
        carriedId_ = id;
        // Fields merge one by one: editing the tags and later the attendees carries both, and a
        // second edit of the same field replaces the first.
        if (edit.attendees) carried_.attendees = edit.attendees;
        if (edit.tags) carried_.tags = edit.tags;
    }
    return true;
}

// Finds the carried meeting in the library and overwrites just the edited fields on a copy of its
// entry. When the meeting is not listed, the edits stay carried and are tried again the next time
// the engine reports idle.
void RecordingEngineControls::carryEditsToLibrary() {
    if (carriedId_.isNull() || !library_) return;
    for (const Meeting& listed : library_->meetings()) {
        if (listed.id != carriedId_) continue;
        Meeting updated = listed;
        if (carried_.attendees) updated.attendees = *carried_.attendees;
        if (carried_.tags) updated.tags = *carried_.tags;
        // Cleared before the library is updated, so anything that runs in response finds no edits
        // left to apply twice.
        carriedId_ = QUuid();
        carried_ = MeetingEdit{};
        library_->updateMeeting(updated);
        // Leaves the loop at once, since the update may have changed the list being walked.
        return;
    }
}

void RecordingEngineControls::pause() {
    if (engine_) engine_->pause();
}

void RecordingEngineControls::resume() {
    if (engine_) engine_->resume();
}

void RecordingEngineControls::stop() {
    if (engine_) engine_->stop();
}

void RecordingEngineControls::addBookmark(const QString& note) {
    if (engine_) engine_->addBookmark(note);
}

void RecordingEngineControls::addQuickNote(const QString& text) {
    if (engine_) engine_->addQuickNote(text);
}

}  // namespace tandro
