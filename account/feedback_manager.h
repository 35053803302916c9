#pragma once

#include <QObject>

namespace tandro {

// Whether the feedback sheet is shown. The main menu's "Send Feedback…" command
// and the sidebar's feedback button set it; the sheet clears it when it closes.
// Main thread only; every write emits `isShowingChanged`.
class FeedbackManager : public QObject {
    Q_OBJECT

public:
    explicit FeedbackManager(QObject* parent = nullptr) : QObject(parent) {}

    static FeedbackManager& shared();

    bool isShowing() const { return isShowing_; }
    void setShowing(bool value) {
        isShowing_ = value;
        emit isShowingChanged(value);
    }

signals:
    void isShowingChanged(bool value);

private:
    bool isShowing_ = false;
};

}  // namespace tandro
