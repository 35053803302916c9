#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace tandro {

class DesignText;

// What the detail pane shows when nothing is recorded, selected or chosen: a
// greeting, the big record button, the dictation hint, the three files every
// meeting becomes and a card that opens the dictation history.
class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    EmptyStateView(bool hasRecordings, std::function<void()> onRecord, std::function<void()> onDictationTap,
                   QWidget* parent = nullptr);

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool hasRecordings_;
    DesignText* eyebrow_;
    DesignText* title_;
    DesignText* cardsHeader_;
    QAbstractButton* recordButton_;
    QAbstractButton* dictationCard_;
};

}  // namespace tandro
