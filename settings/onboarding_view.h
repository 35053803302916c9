#pragma once

#include "settings/onboarding_flow.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace tandro {

class UserDefaults;

// First-run onboarding, 700 x 500: a welcome step that asks for the microphone,
// then an accessibility step for system-wide dictation. Finishing sends the
// click "click-accessibility-btn-get-started" and calls `onComplete` exactly
// once; the view stores nothing itself (the caller marks onboarding complete,
// shows the main content and sets up dictation).
class OnboardingView : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize kSize{700, 500};

    explicit OnboardingView(std::function<void()> onComplete,
                            OnboardingFlow::Dependencies dependencies = OnboardingFlow::Dependencies::standard(),
                            QWidget* parent = nullptr);

    OnboardingFlow& flow() { return *flow_; }
    QPushButton* primaryButton() const { return primary_; }
    QPushButton* backButton() const { return back_; }
    // The texts of the status card of the accessibility step (empty on step 0).
    QString statusTitle() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    UserDefaults* defaults_;
    OnboardingFlow* flow_;
    QWidget* indicator_ = nullptr;
    QWidget* stepHolder_ = nullptr;
    QWidget* step_ = nullptr;
    QLabel* illustration_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPushButton* back_ = nullptr;
    int shownStep_ = -1;
    bool shownGranted_ = false;
    QString shownKeyName_;
};

}  // namespace tandro
