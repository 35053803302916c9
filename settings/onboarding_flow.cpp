/*
 * Runs onboarding as a two-step state machine: step 0 deals with the microphone, step 1 with
 * accessibility. The view calls checkPermissions when it appears, which reads both permissions and
 * starts the poll, then passes clicks to primaryAction and redraws on changed. Neither permission
 * is a barrier: the microphone's answer leads on whatever it is, and a second click on step 1
 * finishes without trust. The dependencies carry all contact with the desktop and the analytics,
 * and those called without a check must be set.
 */
#include "settings/onboarding_flow.h"

#include "account/analytics_service.h"
#include "dictation/qt_main_scheduler.h"
#include "dictation/text_inserter.h"
#include "pipeline/model_download_state.h"
#include "platform/audio_capture/audio_capture_system.h"

#include <QCoreApplication>
#include <QTimer>

namespace tandro {

namespace {

// The capture system is made once and kept for later calls, while the device list is read each
// time. No system, no list or only devices with 0 input channels all count as no microphone.
bool anyInputDevice() {
    static std::shared_ptr<murmelo::AudioCaptureSystem> system = murmelo::AudioCaptureSystem::portAudio();
    const auto devices = system ? system->devices() : std::nullopt;
    if (!devices) return false;
    for (const auto& device : *devices)
        if (device.inputChannels > 0) return true;
    return false;
}

}  // namespace

OnboardingFlow::Dependencies OnboardingFlow::Dependencies::standard() {
    Dependencies deps;
    deps.micAuthorized = [] { return anyInputDevice(); };
    // Linux asks nobody for the microphone: the answer is the current state, given
    // on the main thread once the click has been handled.
    deps.requestMicAccess = [](std::function<void()> answered) {
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(answered));
    };
    deps.axTrusted = [] { return TextInserter::shared().isTrusted(); };
    deps.requestAccessibility = [] { TextInserter::shared().requestAccessibilityPermission(); };
    deps.trackPageView = [](const std::string& page) { AnalyticsService::shared().trackPageView(page); };
    deps.trackClick = [](const std::string& page, const std::string& element) {
        AnalyticsService::shared().trackClick(page, element);
    };
    deps.ensureUserId = [] { (void)AnalyticsService::shared().userId(); };
    deps.scheduler = &QtMainScheduler::shared();
    deps.speechModelReady = [] {
        const ModelDownloadState& models = ModelDownloadState::shared();
        return models.isModelOnDisk(models.modelInUse());
    };
    return deps;
}

OnboardingFlow::OnboardingFlow(Dependencies dependencies, std::function<void()> onComplete, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)), onComplete_(std::move(onComplete)) {}

OnboardingFlow::~OnboardingFlow() {
    *alive_ = false;
    stop();
}

QString OnboardingFlow::pageName(int step) {
    return step == 0 ? QStringLiteral("welcome") : QStringLiteral("accessibility");
}

QString OnboardingFlow::primaryButtonTitle() const {
    if (step_ == 0) return micGranted_ ? QStringLiteral("Continue") : QStringLiteral("Allow access");
    // Once the settings have been opened the title stays "Get started", even after going back and
    // returning, because axSettingsOpened_ is never cleared.
    return axGranted_ || axSettingsOpened_ ? QStringLiteral("Get started") : QStringLiteral("Open Settings");
}

void OnboardingFlow::checkPermissions() {
    micGranted_ = deps_.micAuthorized();
    axGranted_ = deps_.axTrusted();
    emit changed();
    // Sent here because setStep ignores a change to the current step, and the flow already starts
    // at 0.
    deps_.trackPageView(pageName(0).toStdString());
    schedulePoll();
}

void OnboardingFlow::setStep(int step) {
    if (step == step_) return;
    step_ = step;
    emit changed();
    if (step_ == 0 || step_ == 1) deps_.trackPageView(pageName(step_).toStdString());
}

void OnboardingFlow::primaryAction() {
    if (step_ == 0) {
        if (micGranted_) {
            setStep(1);
            return;
        }
        std::weak_ptr<bool> alive = alive_;
        deps_.requestMicAccess([this, alive] {
            // The answer may arrive after the flow is destroyed; the weak pointer has expired by
            // then, and no member is touched.
            if (alive.expired()) return;
            micGranted_ = deps_.micAuthorized();
            emit changed();
            setStep(1);
        });
        return;
    }
    if (axGranted_ || axSettingsOpened_) {
        finish();
        return;
    }
    axSettingsOpened_ = true;
    emit changed();
    deps_.requestAccessibility();
}

void OnboardingFlow::goBack() {
    if (step_ > 0) setStep(step_ - 1);
}

void OnboardingFlow::finish() {
    if (isCompleting_) return;
    // Set before any call out, so a second click during completion returns above. The user id is
    // ensured before the click is tracked, and the completion action comes last.
    isCompleting_ = true;
    emit changed();
    if (deps_.ensureUserId) deps_.ensureUserId();
    deps_.trackClick("accessibility", "btn-get-started");
    if (onComplete_) onComplete_();
}

// Reads the trust at once when the user returns from the settings, instead of waiting up to a
// second for the next tick.
void OnboardingFlow::applicationActivated() {
    if (step_ != 1 || isCompleting_) return;
    axGranted_ = deps_.axTrusted();
    emit changed();
}

void OnboardingFlow::stop() {
    if (poll_) poll_->cancel();
    poll_.reset();
}

void OnboardingFlow::schedulePoll() {
    if (!deps_.scheduler) return;
    stop();
    std::weak_ptr<bool> alive = alive_;
    // Each run arms the next one, so the chain goes on through step 0, where ticks do nothing,
    // until stop() cancels it.
    poll_ = deps_.scheduler->after(kPollInterval, [this, alive] {
        if (alive.expired()) return;
        pollTick();
        schedulePoll();
    });
}

void OnboardingFlow::pollTick() {
    if (step_ != 1 || isCompleting_) return;
    const bool trusted = deps_.axTrusted();
    if (trusted != axGranted_) {
        axGranted_ = trusted;
        emit changed();
    }
}

}  // namespace tandro
