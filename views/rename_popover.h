#pragma once

#include "core/design/binding.h"
#include "views/live_recording_panel.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

class QAbstractButton;
class QLineEdit;

namespace tandro {

class DesignText;

// The small rename form of the meeting header: "Rename recording", one field
// with the title, Cancel and Save. It edits its caller's title text and reports
// through two handlers; it stores nothing itself. After a save the Save button
// reads "Saved" and the form closes itself through `onCancel` 0.7 s later,
// unless this form is gone by then, so a form opened afterwards stays open.
class RenamePopover : public QWidget {
    Q_OBJECT

public:
    using Scheduler = LiveRecordingPanel::Scheduler;
    static constexpr std::chrono::milliseconds kCloseDelay{700};

    RenamePopover(Binding<QString> title, std::function<void()> onSave, std::function<void()> onCancel,
                  QWidget* parent = nullptr, Scheduler scheduler = {});

    // Whether the trimmed title is not empty.
    bool canSave() const;
    // Save button and Return: once per form, only with a title to save.
    void save();

    bool showSaved() const { return showSaved_; }
    QLineEdit* titleField() const { return field_; }
    QAbstractButton* saveButton() const { return saveButton_; }
    QAbstractButton* cancelButton() const { return cancelButton_; }
    DesignText* heading() const { return heading_; }

protected:
    void showEvent(QShowEvent* event) override;
    // Escape closes the form like Cancel.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refreshSaveButton();

    Binding<QString> title_;
    std::function<void()> onSave_;
    std::function<void()> onCancel_;
    Scheduler scheduler_;
    bool showSaved_ = false;

    DesignText* heading_;
    QLineEdit* field_;
    QAbstractButton* cancelButton_;
    QAbstractButton* saveButton_;
};

}  // namespace tandro
