// Search, grouping and loading over a library of a few hundred meetings, each
// with a transcript of about an hour (one block every three seconds).
#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>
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
            library->addMeeting(meeting);
        }
    }
};

// A search text found in no title, attendee or tag: every transcript is read.
void BM_SearchThroughTranscripts(benchmark::State& state) {
    LibraryFixture fixture(static_cast<int>(state.range(0)));
    fixture.library->setSearchText(QStringLiteral("needle"));
    for (auto _ : state) {
        const auto groups = fixture.library->groupedMeetings();
        benchmark::DoNotOptimize(groups);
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
