/*
 * Completes an environment by giving each unset view maker a default that builds the application's
 * own widget. withStandardViews() works on a copy, so the original stays as it was and makers
 * already set are kept. The makers run later, when a view is wanted, and return a new widget
 * created with the given parent.
 */
#include "app/app_environment.h"

#include "account/feedback_view.h"
#include "account/share_popover_view.h"
#include "account/share_toast_view.h"
#include "core/meeting_library.h"
#include "dictation/dictation_history_view.h"
#include "settings/onboarding_view.h"
#include "views/meeting_detail_view.h"
#include "views/rename_popover.h"
#include "views/meeting_row_view.h"

namespace tandro {

AppEnvironment AppEnvironment::withStandardViews() const {
    AppEnvironment env = *this;
    if (!env.makeMeetingDetail) {
        // Pointers and trackers are captured by value, so the maker does not refer back to this
        // environment and a later change to its fields does not reach the maker. The services
        // pointed to must outlive it.
        env.makeMeetingDetail = [library = library, recorder = recorder, monitor = durationMonitor,
                                 speechModel = speechModel, trackClick = trackClick, trackPageView = trackPageView](
                                    const Meeting& meeting, QWidget* parent) -> QWidget* {
            MeetingDetailView::Services services;
            services.library = library;
            services.recorder = recorder;
            services.durationMonitor = monitor;
            services.speechModel = speechModel;
            // An unset tracker is not copied over, so whatever Services starts with stays in
            // place.
            if (trackClick) services.usage.trackClick = trackClick;
            if (trackPageView) services.usage.trackPageView = trackPageView;
            return new MeetingDetailView(meeting, services, parent);
        };
    }
    if (!env.makeMeetingRow) {
        env.makeMeetingRow = [library = library](const Meeting& meeting, QWidget* parent) -> QWidget* {
            return new MeetingRowView(meeting, library, parent);
        };
    }
    if (!env.makeDictationHistory) {
        env.makeDictationHistory = [](QWidget* parent) -> QWidget* {
            return new DictationHistoryView(nullptr, nullptr, parent);
        };
    }
    if (!env.makeFeedbackView) {
        env.makeFeedbackView = [](QWidget* parent) -> QWidget* {
            return new FeedbackView(FeedbackView::Environment::standard(), parent);
        };
    }
    if (!env.makeSharePopover) {
        env.makeSharePopover = [](std::function<void()> dismiss, QWidget* parent) -> QWidget* {
            return new SharePopoverView(SharePopoverView::Environment::standard(), std::move(dismiss), parent);
        };
    }
    if (!env.makeShareToast) {
        // A null share is allowed, as ShareToastView then uses the shared service; the empty
        // schedule selects its own timer.
        env.makeShareToast = [share = share](QWidget* parent) -> QWidget* {
            return new ShareToastView(share, {}, parent);
        };
    }
    if (!env.makeOnboarding) {
        env.makeOnboarding = [](std::function<void()> complete, QWidget* parent) -> QWidget* {
            return new OnboardingView(std::move(complete), OnboardingFlow::Dependencies::standard(), parent);
        };
    }
    return env;
}

}  // namespace tandro
