#pragma once

#include "views/recording_controls.h"

#include <QPointer>

namespace tandro {

class MeetingLibrary;
class RecordingEngine;

// The meeting views' recording controls over the application's recording
// engine: every call and every published change passes straight through.
//
// The engine can rename the meeting it records but holds no other edit of it,
// so attendees and tags edited while recording are kept here and applied to the
// library's entry of that meeting once the engine has handed it over at stop.
class RecordingEngineControls : public RecordingControls {
    Q_OBJECT

public:
    // `library` receives the attendees and tags edited while recording; without
    // one such edits are not accepted.
    explicit RecordingEngineControls(RecordingEngine& engine, QObject* parent = nullptr,
                                     MeetingLibrary* library = nullptr);

    RecordingState state() const override;
    std::optional<Meeting> currentMeeting() const override;
    QString pendingTitle() const override;
    void setPendingTitle(const QString& title) override;
    void setCurrentMeetingTitle(const QString& title) override;
    bool updateCurrentMeeting(const QUuid& id, const MeetingEdit& edit) override;
    void pause() override;
    void resume() override;
    void stop() override;
    void addBookmark(const QString& note) override;
    void addQuickNote(const QString& text) override;
    QString systemAudioFailure() const override;
    QString microphoneFailure() const override;

private:
    void carryEditsToLibrary();

    QPointer<RecordingEngine> engine_;
    QPointer<MeetingLibrary> library_;
    // Attendees and tags edited while recording, for the meeting of `carriedId_`.
    QUuid carriedId_;
    MeetingEdit carried_;
};

}  // namespace tandro
