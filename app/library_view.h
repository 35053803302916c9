#pragma once

#include "core/meeting.h"

#include "app/app_environment.h"
#include "app/meeting_list_view.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include <QMessageBox>
#include <QModelIndex>

class QAbstractButton;
class QLineEdit;
class QListView;
class QStackedLayout;
class QVBoxLayout;

namespace tandro {

class LibraryEmptyView;
class MeetingListDelegate;
class MeetingListModel;
class RecordingBannerView;
class UserInitialsView;

// The sidebar of the main window: the lockup and the account badge, a search
// field, the record button (the recording banner while a recording runs), the
// meetings by day and a footer with settings and feedback.
class LibraryView : public QWidget {
    Q_OBJECT

public:
    // `clearDictationHistory` clears the main window's history flag.
    LibraryView(AppEnvironment env, std::function<void()> clearDictationHistory, QWidget* parent = nullptr);

    // "homepage_empty" with no meeting at all, else "homepage_with_recording".
    std::string page() const;

    // Asks to delete `meeting`: opens the confirmation.
    void requestDelete(const Meeting& meeting);
    // The open delete confirmation; null when none is open.
    QMessageBox* deleteConfirmation() const { return deleteAlert_; }
    // The confirmation's message for `title`.
    static QString deleteMessage(const QString& title);

    QAbstractButton* lockupButton() const { return lockupButton_; }
    QAbstractButton* accountButton() const { return accountButton_; }
    QLineEdit* searchField() const { return search_; }
    QAbstractButton* clearSearchButton() const { return clearSearch_; }
    QAbstractButton* recordButton() const { return recordButton_; }
    // Null while idle.
    RecordingBannerView* banner() const { return banner_; }
    MeetingListView* list() const { return list_; }
    MeetingListModel* listModel() const { return model_; }
    LibraryEmptyView* emptyView() const { return emptyView_; }
    QAbstractButton* settingsButton() const { return settingsButton_; }
    QAbstractButton* feedbackButton() const { return feedbackButton_; }
    // The section names shown, in order.
    QStringList sectionNames() const;
    // The row of a meeting; invalid when it is not listed.
    QModelIndex indexFor(const QUuid& id) const;
    // The search field's outline colour right now.
    QColor searchOutline() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildList();
    void syncSelection();
    void refreshRecorder();
    void refreshSearch();
    void track(const char* element);

    AppEnvironment env_;
    std::function<void()> clearDictationHistory_;
    QAbstractButton* lockupButton_;
    QAbstractButton* accountButton_;
    UserInitialsView* initials_;
    QWidget* searchBox_;
    QLineEdit* search_;
    QAbstractButton* clearSearch_;
    QVBoxLayout* header_;
    QAbstractButton* recordButton_;
    RecordingBannerView* banner_ = nullptr;
    QStackedLayout* listStack_;
    MeetingListView* list_;
    MeetingListModel* model_;
    MeetingListDelegate* delegate_;
    LibraryEmptyView* emptyView_;
    QAbstractButton* settingsButton_;
    QAbstractButton* feedbackButton_;
    QPointer<QMessageBox> deleteAlert_;
    std::optional<Meeting> meetingToDelete_;
    bool syncing_ = false;
};

}  // namespace tandro
