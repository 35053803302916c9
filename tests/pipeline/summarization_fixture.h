#pragma once

#include "account/analytics_client.h"
#include "account/analytics_service.h"
#include "core/file_storage_service.h"
#include "core/meeting_library.h"
#include "core/scheduler.h"
#include "pipeline/summarization_service.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"
#include "platform/main_actor/main_actor.h"
#include "tests/support/http_test_server.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QTimeZone>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tandro::test {

inline constexpr char kBackendPath[] = "/api/summarize/stream";
inline constexpr char kVendorPath[] = "/v1/messages";
inline constexpr char kAnalyticsPath[] = "/2/httpapi";

// 2026-03-04T09:15:00Z
inline const Meeting::Date kMeetingDate = std::chrono::system_clock::from_time_t(1772615700);

// American English in UTC, whatever the machine's settings.
inline CalendarContext fixedCalendar() {
    return CalendarContext([] { return kMeetingDate + std::chrono::hours(2); },
                           QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone(QByteArrayLiteral("UTC")));
}

// The file's content, or nothing when it does not exist.
inline std::optional<std::string> contentOf(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) return std::nullopt;
    return readFile(file);
}

inline ino_t inodeOf(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return 0;
    return info.st_ino;
}

// A real HTTP client that, after each streamed line has been handled, notes what
// a reader of the watched file would see at that moment (content and inode, which
// an atomic replacement changes), and what the stream's partial file holds.
class WatchingHttpClient : public HttpClient {
public:
    struct Snapshot {
        std::string line;
        std::optional<std::string> content;
        ino_t inode = 0;
        std::optional<std::string> partial;
        ino_t partialInode = 0;
    };

    std::filesystem::path watched;
    std::filesystem::path partial;
    std::vector<Snapshot> snapshots;

    HttpResponse streamLines(const HttpRequest& request, const HeadHandler& onHead,
                             const LineHandler& onLine) override {
        return HttpClient::streamLines(request, onHead, [&](std::string_view line) {
            const bool goOn = onLine(line);
            snapshots.push_back(
                {std::string(line), contentOf(watched), inodeOf(watched), contentOf(partial), inodeOf(partial)});
            return goOn;
        });
    }
};

// A data line of the notes stream carrying one text fragment.
inline std::string delta(const std::string& text) {
    nlohmann::json event = {{"type", "content_block_delta"}, {"index", 0},
                            {"delta", {{"type", "text_delta"}, {"text", text}}}};
    return "data: " + event.dump();
}

inline ScriptedReply stream(std::vector<std::string> lines) {
    ScriptedReply reply;
    reply.contentType = "text/event-stream";
    reply.lines = std::move(lines);
    return reply;
}

inline ScriptedReply jsonReply(int status, std::string body) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// A vendor answer carrying `text` as the notes.
inline ScriptedReply vendorNotes(const std::string& text) {
    nlohmann::json body = {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"},
                           {"content", {{{"type", "text"}, {"text", text}}}}};
    return jsonReply(200, body.dump());
}

// A scheduler that never runs what it is given: the analytics client's timed
// uploads and saves stay out of these tests, which upload once, on close.
class IdleScheduler : public Scheduler {
public:
    Clock::time_point now() const override { return Clock::now(); }
    void after(std::chrono::milliseconds, std::function<void()>) override {}
};

// One meeting with its own folder, a library holding it, a loopback server that
// plays both the backend and the vendor, and user defaults of its own.
class SummarizationTest : public ::testing::Test {
protected:
    SummarizationTest() {
        qtApp();
        std::filesystem::create_directories(folder);
        meeting.id = QUuid::createUuid();
        meeting.title = QStringLiteral("Budget review");
        meeting.date = kMeetingDate;
        meeting.durationSeconds = 754;
        meeting.folderURL = folder;
        meeting.status = MeetingStatus::transcribing;
        library.addMeeting(meeting);
        http.watched = folder / "summary.md";
        http.partial = folder / SummarizationService::kPartialSummaryFileName;
        QObject::connect(&library, &MeetingLibrary::meetingsChanged, [this] {
            for (const Meeting& entry : library.meetings()) {
                if (entry.id == meeting.id) statuses.push_back(entry.status);
            }
        });
    }

    ~SummarizationTest() override { library.waitForPendingSaves(); }

    // The pacing clock moves on by `clockStep` at every reading (once per
    // streamed fragment): by default far enough for every fragment to show.
    std::chrono::milliseconds clockStep = std::chrono::seconds(1);
    std::atomic<long> clockReads = 0;

    SummarizationService::Environment environment() {
        SummarizationService::Environment env;
        env.http = &http;
        env.defaults = &defaults;
        env.analytics = analytics.get();
        env.library = &library;
        env.backendRoot = backendRoot.empty() ? server.url() : backendRoot;
        env.vendorRoot = vendorRoot.empty() ? server.url() : vendorRoot;
        env.backendBounds = backendBounds;
        env.vendorBounds = vendorBounds;
        env.calendar = fixedCalendar();
        env.clock = [this] { return std::chrono::steady_clock::time_point() + clockStep * ++clockReads; };
        return env;
    }

    // Runs summarize on a worker thread, as finalising does, while this (the
    // main) thread serves the library's status updates.
    void summarize(const QString& transcript) {
        std::atomic<bool> done = false;
        const auto env = environment();
        auto future = runInBackground([&] {
            SummarizationService::summarize(meeting, transcript, env);
            done = true;
        });
        ASSERT_TRUE(processEventsUntil([&] { return done.load(); }, std::chrono::seconds(30)));
        // Every status update was applied on this thread before summarize returned.
        future.waitForFinished();
    }

    // A real analytics service uploading to the loopback server.
    void enableAnalytics() {
        defaults.setBool("analyticsEnabled", true);
        AnalyticsClientConfig config;
        config.apiKey = "test-key";
        config.endpoint = server.url(kAnalyticsPath);
        config.storeFile = dir / "analytics" / "events.json";
        auto client = std::make_shared<AnalyticsClient>(config, http, std::make_shared<IdleScheduler>(),
                                                        [] { return true; });
        AnalyticsService::Dependencies d;
        d.defaults = &defaults;
        d.client = std::move(client);
        d.backendBase = server.url();
        d.http = &http;
        analytics = std::make_unique<AnalyticsService>(std::move(d));
    }

    // The usage events uploaded once the analytics service closes, without the
    // session markers.
    std::vector<nlohmann::json> uploadedEvents() {
        analytics->close();
        std::vector<nlohmann::json> events;
        for (const auto& request : server.requestsTo(kAnalyticsPath)) {
            const nlohmann::json upload = nlohmann::json::parse(request.body);
            for (const auto& event : upload["events"]) {
                const std::string type = event["event_type"];
                if (type != "session_start" && type != "session_end") events.push_back(event);
            }
        }
        return events;
    }

    std::optional<std::string> notesFile() const { return contentOf(folder / "summary.md"); }
    std::optional<std::string> partialFile() const { return contentOf(http.partial); }

    TempDir dir;
    std::filesystem::path folder = dir / "Documents" / "Tandro" / "2026-03-04 — Budget review";
    UserDefaults defaults{dir / "defaults.json"};
    FileStorageService storage{defaults, dir / "Documents", fixedCalendar()};
    MeetingLibrary library{storage, fixedCalendar()};
    HttpTestServer server;
    WatchingHttpClient http;
    std::unique_ptr<AnalyticsService> analytics;
    // Bounds short enough that a test waits out none of the real ones: 10 s of silence, no rate
    // floor, 20 s in all (tests of the bounds shorten them further).
    NotesSourceBounds backendBounds{std::chrono::seconds(10), 0, std::chrono::seconds(30), std::chrono::seconds(20)};
    NotesSourceBounds vendorBounds{std::chrono::seconds(10), 0, std::chrono::seconds(30), std::chrono::seconds(20)};
    // The backend's and the vendor's roots when not the loopback server.
    std::string backendRoot;
    std::string vendorRoot;
    Meeting meeting;
    std::vector<MeetingStatus> statuses;
};

}  // namespace tandro::test
