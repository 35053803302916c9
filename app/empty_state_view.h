#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

namespace tandro {

class DesignText;
class UserDefaults;

// What the detail pane shows when nothing is recorded, selected or chosen: a
// greeting, the big record button, the dictation hint, the three files every
// meeting becomes and a card that opens the dictation history.
class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    // The dictation hint names the trigger key chosen in `defaults` (null: the
    // standard user defaults) and follows a new choice at once.
    EmptyStateView(bool hasRecordings, std::function<void()> onRecord, std::function<void()> onDictationTap,
                   UserDefaults* defaults = nullptr, QWidget* parent = nullptr);

    bool hasRecordings() const { return hasRecordings_; }
    // The texts that follow `hasRecordings`, as written (not upper-cased).
    static QString eyebrowText(bool hasRecordings);
    static QString titleText(bool hasRecordings);
    static QString cardsHeaderText(bool hasRecordings);

    DesignText* eyebrow() const { return eyebrow_; }
    DesignText* title() const { return title_; }
    DesignText* cardsHeader() const { return cardsHeader_; }
    QAbstractButton* recordButton() const { return recordButton_; }
    QAbstractButton* dictationCard() const { return dictationCard_; }
    DesignText* dictationHint() const { return dictationHint_; }
    // The key cap drawing above the dictation hint.
    QLabel* keycapPicture() const { return keycapPicture_; }
    // "Saved to <the folder in use> · audio stays on this computer".
    DesignText* storageNote() const { return storageNote_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showTriggerKey();
    void showStorageFolder();

    UserDefaults* defaults_;
    bool hasRecordings_;
    DesignText* eyebrow_;
    DesignText* title_;
    DesignText* cardsHeader_;
    QAbstractButton* recordButton_;
    QAbstractButton* dictationCard_;
    DesignText* dictationHint_;
    QLabel* keycapPicture_;
    DesignText* storageNote_;
};

}  // namespace tandro
