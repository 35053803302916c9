// Search, grouping and loading over a library of a few hundred to ten thousand
// meetings, each with a transcript of about an hour (one block every three
// seconds). The search figures: the main thread's time per keystroke (the
// list as shown right after the text changed) and the time until the
// transcript matches are shown, with a cold and a warm transcript cache.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "bench/stored_library.h"
#include "core/meeting_library.h"

namespace {

using namespace tandro;
using namespace std::chrono_literals;

// A stored library, loaded as at launch.
struct LibraryFixture {
    bench::StoredLibrary stored;
    std::unique_ptr<MeetingLibrary> library;

    explicit LibraryFixture(int meetings)
        : stored(meetings), library(std::make_unique<MeetingLibrary>(stored.storage())) {
        library->loadMeetings();
    }
};

// The search benchmarks need an event loop for the worker's answers.
void ensureApplication() {
    static int argc = 1;
    static char name[] = "meeting_library_bench";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// One library per size, shared by the search benchmarks (10,000 folders take a while to write).
LibraryFixture& sharedFixture(int meetings) {
    static std::map<int, std::unique_ptr<LibraryFixture>> fixtures;
    auto& fixture = fixtures[meetings];
    if (!fixture) fixture = std::make_unique<LibraryFixture>(meetings);
    return *fixture;
}

void waitForTranscriptMatches(MeetingLibrary& library) {
    while (library.isSearchingTranscripts()) {
        library.transcriptSearch().waitForWorker();
        QCoreApplication::processEvents();
    }
}

// The main thread's share of one keystroke: the text changes and the list is
// grouped as the sidebar shows it at once (title, attendee and tag matches).
// The transcript search runs on its worker meanwhile and is not waited for.
void BM_KeystrokeOnMainThread(benchmark::State& state) {
    ensureApplication();
    LibraryFixture& fixture = sharedFixture(static_cast<int>(state.range(0)));
    const QString queries[] = {QStringLiteral("n"), QStringLiteral("ne"), QStringLiteral("nee"), QStringLiteral("need")};
    std::size_t i = 0;
    for (auto _ : state) {
        fixture.library->setSearchText(queries[i++ % 4]);
        const auto groups = fixture.library->groupedPositions();
        benchmark::DoNotOptimize(groups);
    }
    fixture.library->setSearchText(QString());
    fixture.library->transcriptSearch().waitForWorker();
    QCoreApplication::processEvents();
}
BENCHMARK(BM_KeystrokeOnMainThread)->Arg(3000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// From the keystroke until the transcript matches are in the list, every
// transcript read from disk (first search after launch).
void BM_TranscriptMatchesShownCold(benchmark::State& state) {
    ensureApplication();
    LibraryFixture& fixture = sharedFixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        fixture.library->setSearchText(QString());
        fixture.library->transcriptSearch().clearCache();
        state.ResumeTiming();
        fixture.library->setSearchText(QStringLiteral("needle"));
        waitForTranscriptMatches(*fixture.library);
        benchmark::DoNotOptimize(fixture.library->groupedMeetings());
    }
    fixture.library->setSearchText(QString());
}
BENCHMARK(BM_TranscriptMatchesShownCold)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same with the transcripts already cached (every later keystroke).
void BM_TranscriptMatchesShownCached(benchmark::State& state) {
    ensureApplication();
    LibraryFixture& fixture = sharedFixture(static_cast<int>(state.range(0)));
    fixture.library->setSearchText(QStringLiteral("needle"));
    waitForTranscriptMatches(*fixture.library);
    const QString queries[] = {QStringLiteral("needl"), QStringLiteral("needle")};
    std::size_t i = 0;
    for (auto _ : state) {
        fixture.library->setSearchText(queries[i++ % 2]);
        waitForTranscriptMatches(*fixture.library);
        benchmark::DoNotOptimize(fixture.library->groupedMeetings());
    }
    fixture.library->setSearchText(QString());
}
BENCHMARK(BM_TranscriptMatchesShownCached)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A search text found in no title, attendee or tag, cold: every transcript is
// read, on the worker, until the matches are shown.
void BM_SearchThroughTranscripts(benchmark::State& state) {
    ensureApplication();
    LibraryFixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        fixture.library->transcriptSearch().clearCache();
        fixture.library->setSearchText(QStringLiteral("needle"));
        waitForTranscriptMatches(*fixture.library);
        const auto groups = fixture.library->groupedMeetings();
        benchmark::DoNotOptimize(groups);
        fixture.library->setSearchText(QString());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SearchThroughTranscripts)->Arg(300)->Unit(benchmark::kMillisecond);

// A search text every title holds: no transcript is read.
void BM_SearchByTitle(benchmark::State& state) {
    LibraryFixture fixture(static_cast<int>(state.range(0)));
    fixture.library->setSearchText(QStringLiteral("weekly"));
    for (auto _ : state) {
        const auto groups = fixture.library->groupedMeetings();
        benchmark::DoNotOptimize(groups);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SearchByTitle)->Arg(300)->Unit(benchmark::kMicrosecond);

// Grouping by day without a search text, as the sidebar redraws.
void BM_GroupWithoutSearch(benchmark::State& state) {
    LibraryFixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto groups = fixture.library->groupedMeetings();
        benchmark::DoNotOptimize(groups);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GroupWithoutSearch)->Arg(300)->Unit(benchmark::kMicrosecond);

// Loading the library from the meeting folders at launch.
void BM_LoadMeetings(benchmark::State& state) {
    LibraryFixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        MeetingLibrary library(fixture.stored.storage());
        library.loadMeetings();
        benchmark::DoNotOptimize(library.meetings().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadMeetings)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
