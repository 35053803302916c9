#pragma once

#include "views/recording_controls.h"

#include <QPointer>

namespace tandro {

class RecordingEngine;

// The meeting views' recording controls over the application's recording
// engine: every call and every published change passes straight through.
class RecordingEngineControls : public RecordingControls {
    Q_OBJECT

public:
    explicit RecordingEngineControls(RecordingEngine& engine, QObject* parent = nullptr);

    RecordingState state() const override;
    std::optional<Meeting> currentMeeting() const override;
    QString pendingTitle() const override;
    void setPendingTitle(const QString& title) override;
    void setCurrentMeetingTitle(const QString& title) override;
    void pause() override;
    void resume() override;
    void stop() override;
    void addBookmark(const QString& note) override;
    void addQuickNote(const QString& text) override;

private:
    QPointer<RecordingEngine> engine_;
};

}  // namespace tandro
