#pragma once

#include "dictation/main_scheduler.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace tandro {

class UserDefaults;

// The state of first-run onboarding, apart from its drawing: the step, the
// permissions last read, the primary button's title and action, the trust poll
// of the accessibility step and the usage events. Main thread only.
class OnboardingFlow : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        // Whether audio capture is authorised (on Linux: an input device exists).
        std::function<bool()> micAuthorized;
        // Asks for microphone access; calls `answered` later on the main thread
        // (the answer itself is read again through `micAuthorized`).
        std::function<void(std::function<void()> answered)> requestMicAccess;
        std::function<bool()> axTrusted;
        std::function<void()> requestAccessibility;
        std::function<void(const std::string& page)> trackPageView;
        std::function<void(const std::string& page, const std::string& element)> trackClick;
        // Makes sure an analytics user id exists.
        std::function<void()> ensureUserId;
        MainScheduler* scheduler = nullptr;
        // Where the view reads the chosen trigger key it names; null: the
        // standard user defaults.
        UserDefaults* defaults = nullptr;
        // Whether the speech model dictation uses is on this computer; none:
        // taken as there.
        std::function<bool()> speechModelReady;

        // The desktop's microphone and accessibility, the analytics service and
        // the Qt main-loop scheduler.
        static Dependencies standard();
    };

    static constexpr std::chrono::milliseconds kPollInterval{1000};

    OnboardingFlow(Dependencies dependencies, std::function<void()> onComplete, QObject* parent = nullptr);
    ~OnboardingFlow() override;

    int step() const { return step_; }
    bool micGranted() const { return micGranted_; }
    bool axGranted() const { return axGranted_; }
    // Whether dictation's speech model is on this computer now.
    bool speechModelReady() const { return !deps_.speechModelReady || deps_.speechModelReady(); }
    bool axSettingsOpened() const { return axSettingsOpened_; }
    bool isCompleting() const { return isCompleting_; }

    static QString pageName(int step);
    QString primaryButtonTitle() const;

    // On appearance: reads both permissions, sends the page view "welcome" and
    // starts the 1 s accessibility poll.
    void checkPermissions();
    void primaryAction();
    void goBack();
    // Sends the final click and calls the completion action, once.
    void finish();
    // The application became active again.
    void applicationActivated();
    // Stops the poll (the view leaves the screen).
    void stop();

signals:
    void changed();

private:
    void setStep(int step);
    void pollTick();
    void schedulePoll();

    Dependencies deps_;
    std::function<void()> onComplete_;
    int step_ = 0;
    bool micGranted_ = false;
    bool axGranted_ = false;
    bool axSettingsOpened_ = false;
    bool isCompleting_ = false;
    std::shared_ptr<ScheduledWork> poll_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tandro
