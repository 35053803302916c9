#include "core/file_storage_service.h"
#include "core/meeting_library.h"
#include "pipeline/summarization_service.h"
#include "pipeline/unfinished_meeting_service.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"
#include "platform/main_actor/main_actor.h"
#include "tests/pipeline/summarization_fixture.h"
#include "tests/support/http_test_server.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tandro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::delta;
using test::kBackendPath;

// What the child process is told through its environment: the folder holding
// its user defaults and documents, and the notes service to stream from.
constexpr char kRootVariable[] = "TANDRO_TEST_NOTES_CRASH_ROOT";
constexpr char kBackendVariable[] = "TANDRO_TEST_NOTES_CRASH_BACKEND";

const QString kTranscript = QStringLiteral("[00:00] Let us begin\n\n[00:03] Agreed");

// One launch of the application's notes machinery over a storage root: its
// user defaults, storage and library as the application loads them.
struct Launch {
    explicit Launch(const fs::path& root)
        : defaults(root / "defaults.json"),
          storage(defaults, root / "Documents", test::fixedCalendar()),
          library(storage, test::fixedCalendar()) {
        library.loadMeetings();
    }

    SummarizationService::Environment notesEnvironment(const std::string& backend) {
        SummarizationService::Environment env;
        env.http = &http;
        env.defaults = &defaults;
        env.library = &library;
        env.backendRoot = backend;
        env.vendorRoot = "http://127.0.0.1:1";
        env.calendar = test::fixedCalendar();
        return env;
    }

    std::optional<Meeting> only() const {
        if (library.meetings().size() != 1) return std::nullopt;
        return library.meetings().front();
    }

    UserDefaults defaults;
    FileStorageService storage;
    MeetingLibrary library;
    HttpClient http;
};

// The process that gets killed: it streams the notes of the one meeting under
// the root given by its parent until it is killed. Skipped when run on its own.
TEST(NotesCrashChild, StreamsNotesUntilKilled) {
    const char* root = std::getenv(kRootVariable);
    const char* backend = std::getenv(kBackendVariable);
    if (root == nullptr || backend == nullptr) GTEST_SKIP() << "started by NotesCrashTest only";
    test::qtApp();
    Launch launch{fs::path(root)};
    const std::optional<Meeting> meeting = launch.only();
    ASSERT_TRUE(meeting);
    const auto env = launch.notesEnvironment(backend);
    auto work = runInBackground([&] { SummarizationService::summarize(*meeting, kTranscript, env); });
    // The stream stalls; the parent kills this process long before the bound.
    test::processEventsUntil([] { return false; }, 120s);
    ADD_FAILURE() << "not killed";
    std::_Exit(1);
}

// Starts this test program again, running only the child test above.
pid_t startChild(const fs::path& root, const std::string& backend) {
    std::vector<std::string> variables = {std::string(kRootVariable) + "=" + root.string(),
                                          std::string(kBackendVariable) + "=" + backend};
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    envp.push_back(nullptr);
    std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=NotesCrashChild.StreamsNotesUntilKilled";
    char* argv[] = {program.data(), filter.data(), nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return child;
}

// Waits until `done` holds, checking now and then, at most `limit` (stretched).
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + test::scaledWait(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A process killed while its notes stream in leaves nothing that looks like
// finished notes: no "summary.md", so the library lists the meeting as still
// summarizing, and the next launch makes the notes again.
TEST(NotesCrashTest, AProcessKilledMidStreamLeavesNoNotesAndTheNextLaunchMakesThem) {
    test::qtApp();
    test::TempDir dir;
    const fs::path root = dir.path();
    fs::path folder;
    {
        Launch first{root};
        folder = first.storage.createMeetingFolder(QStringLiteral("Budget review"));
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.title = QStringLiteral("Budget review");
        meeting.date = test::kMeetingDate;
        meeting.durationSeconds = 754;
        meeting.folderURL = folder;
        first.storage.writeMetadata(meeting);
        test::writeFile(folder / "transcript.md", kTranscript.toStdString());
    }

    // Two pieces of the notes arrive, then the stream stalls.
    test::HttpTestServer server;
    test::ScriptedReply stalled = test::stream({delta("## 📌 Topic\n") + "\n\n" + delta("Budget review of Q3"),
                                                delta(" — never sent"), "data: [DONE]"});
    stalled.lineDelay = 10min;
    server.enqueueReply(kBackendPath, stalled);

    const pid_t child = startChild(root, server.url());
    ASSERT_GT(child, 0);
    const fs::path partial = folder / SummarizationService::kPartialSummaryFileName;
    const bool streaming = waitFor(
        [&] {
            std::error_code ignored;
            return fs::exists(partial, ignored) && test::readFile(partial).find("Topic") != std::string::npos;
        },
        60s);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(streaming) << "the child never showed its streamed text";
    ASSERT_TRUE(WIFSIGNALED(status));

    // What the crash left: the partial text, and no notes.
    EXPECT_FALSE(fs::exists(folder / "summary.md"));

    // The next launch lists the meeting as summarizing, not ready...
    test::ScriptedReply complete = test::stream({delta("## 📌 Topic\nBudget review of Q3"), "data: [DONE]"});
    server.enqueueReply(kBackendPath, complete);
    Launch next{root};
    const std::optional<Meeting> listed = next.only();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, MeetingStatus::summarizing);

    // ...and makes its notes again.
    UnfinishedMeetingService::Dependencies deps;
    deps.library = &next.library;
    const auto env = next.notesEnvironment(server.url());
    deps.summarize = [env](const Meeting& meeting, const QString& transcript) {
        SummarizationService::summarize(meeting, transcript, env);
    };
    deps.modelInUse = [] { return WhisperModelType::tiny; };
    UnfinishedMeetingService unfinished(std::move(deps));
    unfinished.finishAtLaunch();
    ASSERT_TRUE(test::processEventsUntil([&] { return unfinished.isIdle(); }, 60s));
    next.library.waitForPendingSaves();

    EXPECT_EQ(server.requestsTo(kBackendPath).size(), 2u);
    EXPECT_EQ(test::contentOf(folder / "summary.md"), "## 📌 Topic\nBudget review of Q3");
    EXPECT_FALSE(fs::exists(partial)) << "the leftover of the killed stream is gone";
    ASSERT_TRUE(next.only());
    EXPECT_EQ(next.only()->status, MeetingStatus::ready);
}

}  // namespace
}  // namespace tandro
