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

#include "core/file_storage_service.h"
#include "core/meeting_library.h"
#include "platform/defaults/user_defaults.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tandro;
using namespace std::chrono_literals;

struct LibraryFixture {
    test::TempDir temp;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<FileStorageService> storage;
    std::unique_ptr<MeetingLibrary> library;

    explicit LibraryFixture(int meetings) {
        defaults = std::make_unique<UserDefaults>(temp / "defaults.json");
        storage = std::make_unique<FileStorageService>(*defaults, temp / "Documents");
        library = std::make_unique<MeetingLibrary>(*storage);
        const bool bulk = meetings > 1000;
        const auto now = std::chrono::system_clock::now();
        std::string transcript;
        for (int block = 0; block < 1200; ++block) {
            transcript += "[" + std::to_string(block * 3 / 60) + ":" + std::to_string(block * 3 % 60) +
                          "] Speaker said something about the quarterly plan and the next steps\n\n";
        }
        for (int i = 0; i < meetings; ++i) {
            Meeting meeting;
            meeting.id = QUuid::createUuid();
            meeting.title = QStringLiteral("Weekly sync %1").arg(i);
            meeting.date = now - std::chrono::hours(7 * i);
            meeting.durationSeconds = 3600;
            meeting.attendees = {QStringLiteral("Alice"), QStringLiteral("Bob")};
            meeting.tags = {QStringLiteral("team")};
            meeting.folderURL = storage->createMeetingFolder(meeting.title);
            meeting.status = MeetingStatus::ready;
            meeting.transcriptionModel = QStringLiteral("whisper-small");
            meeting.llmModel = QStringLiteral("phi3-mini");
            test::writeFile(meeting.folderURL / "transcript.md", transcript + (i % 50 == 0 ? "needle" : ""));
            test::writeFile(meeting.folderURL / "audio.m4a", "");
            storage->writeMetadata(meeting);
            if (!bulk) library->addMeeting(meeting);
        }
        // Thousands of meetings come in as at launch (adding one by one copies the list each time).
        if (bulk) library->loadMeetings();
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
        const auto groups = fixture.library->groupedMeetings();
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
        MeetingLibrary library(*fixture.storage);
        library.loadMeetings();
        benchmark::DoNotOptimize(library.meetings().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadMeetings)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
