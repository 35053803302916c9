#pragma once

#include "core/meeting.h"
#include "pipeline/recording_state.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tandro {

// Fields of a meeting changed by an edit in the views; absent fields stay as they are.
struct MeetingEdit {
    std::optional<QString> title;
    std::optional<QStringList> attendees;
    std::optional<QStringList> tags;
};

// What the meeting views use of the running recording: its state, its meeting,
// and the operations of the live panel. The application connects the recording
// engine (RecordingEngineControls); tests connect a scripted recorder.
// Lives on the main thread.
class RecordingControls : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual RecordingState state() const = 0;
    // The meeting being recorded; none while idle.
    virtual std::optional<Meeting> currentMeeting() const = 0;
    // The title to apply when the recording stops (when not empty).
    virtual QString pendingTitle() const = 0;
    virtual void setPendingTitle(const QString& title) = 0;
    // Renames the meeting being recorded; nothing without one.
    virtual void setCurrentMeetingTitle(const QString& title) = 0;
    // Applies `edit` to the meeting being recorded when a recording runs and its
    // meeting is `id`: a title also becomes the pending title. Everything else
    // of the meeting (bookmarks, quick notes, duration) stays as the recorder
    // holds it. Answers false, changing nothing, for any other meeting.
    virtual bool updateCurrentMeeting(const QUuid& id, const MeetingEdit& edit) = 0;

    // Each is ignored where it does not apply (pause when not recording, resume
    // when not paused, notes and bookmarks without a meeting, empty notes).
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    virtual void addBookmark(const QString& note) = 0;
    virtual void addQuickNote(const QString& text) = 0;

    // While recording with "Capture system audio" on: why the computer's sound
    // (the other side of the call) is not being recorded now; empty while it is.
    virtual QString systemAudioFailure() const { return {}; }
    // While recording: why the microphone is not being recorded (it could not be opened, or
    // there is none) while the other side of the call is; empty while it is.
    virtual QString microphoneFailure() const { return {}; }

signals:
    void stateChanged();
    void currentMeetingChanged();
    void systemAudioFailureChanged();
    void microphoneFailureChanged();
};

}  // namespace tandro
