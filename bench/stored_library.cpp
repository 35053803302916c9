/*
 * Fills a temporary library on disk with synthetic meetings through the file storage service,
 * giving benchmarks a repeatable load whose size the caller picks.
 */
#include "bench/stored_library.h"

#include "core/meeting.h"

#include <chrono>
#include <string>

namespace tandro::bench {

// Members initialise in class declaration order, not list order, so temp_ and defaults_ must be
// declared before storage_, which dereferences defaults_.
StoredLibrary::StoredLibrary(int meetings)
    : defaults_(std::make_unique<UserDefaults>(temp_ / "defaults.json")),
      storage_(std::make_unique<FileStorageService>(*defaults_, temp_ / "Documents")) {
    std::string transcript;
    // 1200 blocks at 3-second steps end at 59:57, matching the 3600-second duration below.
    for (int block = 0; block < 1200; ++block) {
        transcript += "[" + std::to_string(block * 3 / 60) + ":" + std::to_string(block * 3 % 60) +
                      "] Speaker said something about the quarterly plan and the next steps\n\n";
    }
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < meetings; ++i) {
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.title = QStringLiteral("Weekly sync %1").arg(i);
        meeting.date = now - std::chrono::hours(7 * i);
        meeting.durationSeconds = 3600;
        meeting.attendees = {QStringLiteral("Alice"), QStringLiteral("Bob")};
        meeting.tags = {QStringLiteral("team")};
        meeting.folderURL = storage_->createMeetingFolder(meeting.title);
        meeting.status = MeetingStatus::ready;
        meeting.transcriptionModel = QStringLiteral("whisper-small");
        meeting.llmModel = QStringLiteral("phi3-mini");
        // Only every fiftieth transcript contains "needle", so 120 meetings give three matches: 0,
        // 50 and 100.
        test::writeFile(meeting.folderURL / "transcript.md", transcript + (i % 50 == 0 ? "needle" : ""));
        test::writeFile(meeting.folderURL / "summary.md", "# Notes\n\n- The plan stands.\n");
        test::writeFile(meeting.folderURL / "audio.m4a", "");
        // Runs last, once the folder and other fields are set.
        storage_->writeMetadata(meeting);
    }
}

}  // namespace tandro::bench
