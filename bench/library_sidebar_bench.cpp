// The real sidebar over a library of 1,000 and 10,000 meetings in the stored
// folder format (metadata, a one-hour transcript of about 105 KB, notes and an
// audio placeholder), offscreen. Counters:
//   window_ready_s      from loading the library to a shown, painted sidebar;
//   keystroke_ms        main-thread time per typed letter of "needle", the
//                       list updated and painted (the transcript search runs
//                       on its worker meanwhile and is not waited for);
//                       keystroke_cpu_ms is the main thread's CPU time of it;
//   transcript_match_s  from a keystroke until the transcript matches are in
//                       the painted list, with the page cache and any text
//                       cache warm;
//   peak_rss_mb         the process's peak resident memory over all of it.
#include <benchmark/benchmark.h>

#include "app/app_environment.h"
#include "app/library_view.h"
#include "bench/stored_library.h"
#include "core/meeting_library.h"
#include "tests/support/qt_test_app.h"

#include <QAbstractItemView>
#include <QListView>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>

#include <time.h>

#include <chrono>
#include <fstream>
#include <string>

namespace {

using namespace tandro;
using Clock = std::chrono::steady_clock;

// CPU time of the calling thread, apart from the waits a loaded machine adds.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident memory of this process in MB (VmHWM), and its reset.
double peakRssMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Lets the sidebar take in every posted change and paints it, as one turn
// of the event loop would.
void settleAndPaint(LibraryView& sidebar) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    sidebar.list()->viewport()->repaint();
}

void BM_LibrarySidebar(benchmark::State& state) {
    test::qtApp();
    const int count = static_cast<int>(state.range(0));
    bench::StoredLibrary stored(count);
    for (auto _ : state) {
        resetPeakRss();
        const auto start = Clock::now();
        MeetingLibrary library(stored.storage());
        library.loadMeetings();
        AppEnvironment env;
        env.library = &library;
        env = env.withStandardViews();
        LibraryView sidebar(env, {});
        sidebar.resize(280, 800);
        sidebar.show();
        settleAndPaint(sidebar);
        state.counters["window_ready_s"] = secondsSince(start);
        state.counters["rows"] = sidebar.list()->model()->rowCount();

        // A list that takes many seconds to show takes minutes per letter;
        // typing into it would keep the benchmark from ending.
        if (secondsSince(start) > 10) {
            state.counters["peak_rss_mb"] = peakRssMb();
            continue;
        }

        // Typing: the main thread's time per letter. A keystroke that takes
        // far too long ends the typing early (the figure is then already clear).
        double typing = 0;
        double typingCpu = 0;
        int letters = 0;
        for (const QChar letter : QStringLiteral("needle")) {
            const auto keystroke = Clock::now();
            const double cpu = threadCpuSeconds();
            QTest::keyClick(sidebar.searchField(), letter.toLatin1());
            settleAndPaint(sidebar);
            typing += secondsSince(keystroke);
            typingCpu += threadCpuSeconds() - cpu;
            ++letters;
            if (typing > 60) break;
        }
        state.counters["keystroke_ms"] = typing * 1000 / letters;
        state.counters["keystroke_cpu_ms"] = typingCpu * 1000 / letters;
        if (letters < 6) {
            state.counters["peak_rss_mb"] = peakRssMb();
            continue;
        }

        // Warm: the first complete search has read every transcript once.
        while (library.isSearchingTranscripts()) {
            library.transcriptSearch().waitForWorker();
            settleAndPaint(sidebar);
        }
        double matching = 0;
        constexpr int kRounds = 4;
        for (int round = 0; round < kRounds; ++round) {
            const auto keystroke = Clock::now();
            if (round % 2 == 0) {
                QTest::keyClick(sidebar.searchField(), Qt::Key_Backspace);
            } else {
                QTest::keyClick(sidebar.searchField(), 'e');
            }
            settleAndPaint(sidebar);
            while (library.isSearchingTranscripts()) {
                library.transcriptSearch().waitForWorker();
                settleAndPaint(sidebar);
            }
            matching += secondsSince(keystroke);
        }
        state.counters["transcript_match_s"] = matching / kRounds;
        state.counters["matched_rows"] = sidebar.list()->model()->rowCount();
        state.counters["peak_rss_mb"] = peakRssMb();
    }
}
BENCHMARK(BM_LibrarySidebar)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
