#pragma once

#include "account/share_service.h"

#include <QWidget>

#include <chrono>
#include <functional>

namespace tandro {

// The small invitation card shown in the main window's bottom-trailing corner
// after a long meeting's notes are ready: "Share" opens the share popover and
// "Not now" ends the invitation for good; the close button, and eight seconds
// without an answer, only snooze it for seven days.
class ShareToastView : public QWidget {
    Q_OBJECT

public:
    // Runs `task` once after `delay` on the main thread; the answer cancels it
    // (after cancelling, the task never runs).
    using Schedule = std::function<std::function<void()>(std::chrono::milliseconds delay, std::function<void()> task)>;

    static constexpr int kWidth = 270;
    static constexpr std::chrono::milliseconds kAutoDismiss{8000};

    // Without `schedule`, a main-thread timer.
    explicit ShareToastView(ShareService* service = nullptr, Schedule schedule = {}, QWidget* parent = nullptr);
    ~ShareToastView() override;

    bool autoDismissScheduled() const { return static_cast<bool>(cancelAutoDismiss_); }

    // The three answers.
    void share();
    void notNow();
    void snooze();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void stopTimer();

    ShareService& service_;
    Schedule schedule_;
    std::function<void()> cancelAutoDismiss_;
};

}  // namespace tandro
