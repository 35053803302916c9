#pragma once

#include "core/meeting.h"
#include "views/file_row.h"
#include "views/live_recording_panel.h"
#include "views/meeting_edits.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <chrono>

class QAbstractButton;
class QLineEdit;
class QVBoxLayout;

namespace tandro {

class DesignText;
class MeetingLibrary;
class RecordingControls;

// The editable title, attendees and tags of one meeting, its six recording
// details and its four standard files. Edits are collected here and saved
// together from the save bar (or Return in a field): into the recording while
// it records this meeting, otherwise into the library. A library save shows
// "Saved" only once "metadata.json" holds it; a failed write says so and keeps
// the edits for another try.
class MetadataTabView : public QScrollArea {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSavedDuration{1500};
    static constexpr const char* kFileNames[] = {"audio.m4a", "transcript.md", "summary.md", "metadata.json"};

    struct Services {
        MeetingLibrary* library = nullptr;
        RecordingControls* recorder = nullptr;  // may be null: never recording
        LiveRecordingPanel::Scheduler scheduler;  // default: Qt single-shot timers
        meeting_edits::WriteCheck writeCheck;     // default: the library's saves read back
        FileRow::Revealer reveal;                 // default: the file manager
    };

    MetadataTabView(Meeting meeting, Services services, QWidget* parent = nullptr);

    // The host hands in a new value of the meeting; another meeting reloads the fields.
    void setMeeting(const Meeting& meeting);
    const Meeting& meeting() const { return meeting_; }

    void loadFromMeeting();
    void saveChanges();
    void saveAndConfirm();
    // Field edits as the user makes them.
    void setEditedTitle(const QString& text);
    void setEditedAttendees(const QString& text);
    void setEditedTags(const QString& text);

    const QString& editedTitle() const { return editedTitle_; }
    const QString& editedAttendees() const { return editedAttendees_; }
    const QString& editedTags() const { return editedTags_; }
    bool hasChanges() const { return hasChanges_; }
    bool showSaved() const { return showSaved_; }
    // A library save waits for its file to be written.
    bool isSaving() const { return saving_; }
    // The last save could not be written.
    bool saveFailed() const { return saveFailed_; }

    QLineEdit* titleField() const { return titleField_; }
    QLineEdit* attendeesField() const { return attendeesField_; }
    QLineEdit* tagsField() const { return tagsField_; }
    QWidget* saveBar() const { return saveBar_; }
    QAbstractButton* revertButton() const { return revertButton_; }
    QAbstractButton* saveButton() const { return saveButton_; }
    DesignText* failureText() const { return failureText_; }
    // The recording details as shown: label and value per row.
    QList<QPair<QString, QString>> shownDetails() const;
    QList<FileRow*> fileRows() const { return fileRows_; }

public slots:
    // Rebuilds the details and the file list (after the library or the recording changed).
    void rebuildContent();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshFields();
    void refreshSaveBar();
    void confirmSaved();
    void reportFailedSave();

    Meeting meeting_;
    Services services_;
    QString editedTitle_;
    QString editedAttendees_;
    QString editedTags_;
    bool hasChanges_ = false;
    bool showSaved_ = false;
    bool saving_ = false;
    bool saveFailed_ = false;
    int saveGeneration_ = 0;

    QLineEdit* titleField_;
    QLineEdit* attendeesField_;
    QLineEdit* tagsField_;
    QVBoxLayout* detailsLayout_;
    QList<QPair<DesignText*, DesignText*>> detailRows_;
    QVBoxLayout* filesLayout_;
    QList<FileRow*> fileRows_;
    QWidget* saveBar_;
    DesignText* failureText_;
    QAbstractButton* revertButton_;
    QAbstractButton* saveButton_;
};

}  // namespace tandro
