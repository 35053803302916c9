#pragma once

#include "core/duration_monitor.h"
#include "views/meeting_detail_view.h"
#include "tests/views/scripted_recorder.h"
#include "tests/views/view_test_support.h"

#include <QSize>

#include <filesystem>
#include <memory>
#include <string>

namespace tandro::test {

// What a meeting detail view needs in a test: a library, a scripted recorder,
// a manual clock and scheduler, and no audio player. Usage events go nowhere
// unless a test sets its own.
struct MeetingDetailRig {
    MeetingDetailView::Services services() {
        MeetingDetailView::Services services;
        services.library = &world.library;
        services.recorder = &recorder;
        services.durationMonitor = &monitor;
        services.usage.trackClick = [](const std::string&, const std::string&) {};
        services.usage.trackPageView = [](const std::string&) {};
        services.tickers = clock.factory();
        services.scheduler = steps.scheduler();
        services.recordingTab.makePlayer = [](const std::filesystem::path&) { return nullptr; };
        return services;
    }

    // The view of `meeting` over `services`, shown at `size` with its layout settled.
    static std::unique_ptr<MeetingDetailView> show(const Meeting& meeting, MeetingDetailView::Services services,
                                                   QSize size) {
        auto view = std::make_unique<MeetingDetailView>(meeting, std::move(services));
        view->resize(size);
        view->show();
        settle();
        return view;
    }

    LibraryFixture world;
    DurationMonitor monitor;
    ScriptedRecorder recorder{monitor};
    ManualClock clock;
    ManualScheduler steps;
};

}  // namespace tandro::test
