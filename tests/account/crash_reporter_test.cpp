/*
 * Checks the life of a crash report: written when an exception goes uncaught, kept on disk, and
 * uploaded at a later launch. Writing is tested by starting a separate program that really
 * crashes, as an uncaught exception ends its process; the redaction and folder tests call the
 * recorder directly. Uploading runs in the test process against a local server. The report file's
 * path links the parts: the child writes the file, the tests read it back, and the sender deletes
 * it once the backend has answered with 200.
 */
#include "account/crash_reporter.h"

#include "account/home_path_redaction.h"
#include "tests/support/recording_http_client.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <regex>
#include <stdexcept>
#include <system_error>

// POSIX leaves it to the program to declare this. It is passed on below so that the child runs
// with the test's environment.
extern char** environ;

namespace tandro {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::HttpTestServer;
using test::RecordingHttpClient;
using test::ScriptedReply;
using test::TempDir;

class CrashReporterTest : public ::testing::Test {
protected:
    TempDir dir;
    // Lies inside the temporary folder, so every test starts without a report and the user's real
    // one is not touched.
    std::filesystem::path report = dir / "support" / "Tandro" / ".pending_crash.json";
    std::filesystem::path defaultsFile = dir / "defaults.json";

    void SetUp() override { std::filesystem::create_directories(report.parent_path()); }

    // Runs the crash program; answers the signal that ended it (0 when it exited).
    int crashChild(const std::string& kind, const std::string& version = "1.4.2", const std::string& build = "77") {
        std::vector<std::string> args = {TANDRO_CRASH_CHILD, report.string(), defaultsFile.string(), kind, version,
                                         build};
        std::vector<char*> argv;
        // The pointers borrow the strings in args, which must therefore not change until the
        // spawn. The null pointer added after the loop marks the end of the list.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        if (posix_spawn(&child, TANDRO_CRASH_CHILD, nullptr, nullptr, argv.data(), environ) != 0) return -1;
        int status = 0;
        waitpid(child, &status, 0);
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    json readReport() { return json::parse(test::readFile(report)); }
};

TEST_F(CrashReporterTest, AChildThatThrowsLeavesAReportWithItsEightMembers) {
    struct Case {
        std::string kind;
        std::string version;
        std::string build;
        std::string name;
        std::string reason;
    };
    // An exception with an empty message and a thrown int, which has no message at all, both get
    // "no reason". The last row also leaves version and build empty, and the report then shows "?"
    // for each.
    const std::vector<Case> cases = {
        {"runtime_error", "1.4.2", "77", "std::runtime_error", "disk on fire"},
        {"custom", "1.4.2", "77", "tandro::test::QuotaExceeded", "quota of 3 meetings reached"},
        {"empty_reason", "1.4.2", "77", "std::runtime_error", "no reason"},
        {"int", "", "", "int", "no reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // A report left by the row before would make the existence check pass even if this child
        // wrote nothing.
        std::filesystem::remove(report);
        auto before = std::chrono::system_clock::now();
        ASSERT_EQ(crashChild(c.kind, c.version, c.build), SIGABRT);
        ASSERT_TRUE(std::filesystem::exists(report));

        std::string text = test::readFile(report);
        // Looks at the raw text because parsing would lose the line breaks and the indentation.
        EXPECT_NE(text.find("\n  \"type\": \"exception\""), std::string::npos) << "pretty-printed";
        json got = json::parse(text);
        ASSERT_TRUE(got.is_object());
        std::vector<std::string> members;
        for (const auto& item : got.items()) members.push_back(item.key());
        EXPECT_THAT(members, ::testing::UnorderedElementsAre("type", "exceptionName", "reason", "callStack",
                                                             "appVersion", "build", "osVersion", "timestamp"));
        EXPECT_EQ(got["type"], "exception");
        EXPECT_EQ(got["exceptionName"], c.name);
        EXPECT_EQ(got["reason"], c.reason);
        EXPECT_EQ(got["appVersion"], c.version.empty() ? "?" : c.version);
        EXPECT_EQ(got["build"], c.build.empty() ? "?" : c.build);
        EXPECT_EQ(got["osVersion"], "Test OS 1");

        ASSERT_TRUE(got["callStack"].is_array());
        ASSERT_GT(got["callStack"].size(), 2u);
        // At least one frame has to name the crashed program itself; a stack of library frames
        // alone would not show where the error came from.
        bool ownFrame = false;
        for (const auto& frame : got["callStack"]) {
            ASSERT_TRUE(frame.is_string());
            ownFrame = ownFrame || frame.get<std::string>().find("tandro_crash_child") != std::string::npos;
        }
        EXPECT_TRUE(ownFrame);

        std::string stamp = got["timestamp"];
        ASSERT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << stamp;
        std::tm parts{};
        strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
        // timegm reads the parts as UTC, which the Z in the stamp stands for; mktime would shift
        // them by the local time zone.
        auto recorded = std::chrono::system_clock::from_time_t(timegm(&parts));
        // The stamp has whole seconds only. A child started at 12:00:00.7 may record 12:00:00,
        // which would seem too early if the start time were not rounded down.
        EXPECT_GE(recorded, std::chrono::floor<std::chrono::seconds>(before));
        EXPECT_LE(recorded, std::chrono::system_clock::now());
    }
}

TEST_F(CrashReporterTest, OnlyAnInstalledHandlerWritesAndTheNewestReportWins) {
    UserDefaults defaults(defaultsFile);
    // The child is given the same defaults file, so what is set here decides whether it installs
    // its handler. It still ends with SIGABRT, just without a report.
    defaults.setBool("crashReportingEnabled", false);
    EXPECT_EQ(crashChild("runtime_error"), SIGABRT);
    EXPECT_FALSE(std::filesystem::exists(report));

    defaults.setString("crashReportingEnabled", "no");  // not a Boolean: reporting stays on
    EXPECT_EQ(crashChild("runtime_error"), SIGABRT);
    EXPECT_EQ(readReport()["reason"], "disk on fire");
    EXPECT_EQ(crashChild("custom"), SIGABRT);
    EXPECT_EQ(readReport()["reason"], "quota of 3 meetings reached");

    // Ending without an exception in flight is no uncaught exception.
    std::filesystem::remove(report);
    // The signal is the same as in a crash by exception, so the missing file shows that the report
    // depends on the exception and not on the abort.
    EXPECT_EQ(crashChild("no_exception"), SIGABRT);
    EXPECT_FALSE(std::filesystem::exists(report));
}

TEST_F(CrashReporterTest, UploadsAtTheNextLaunchAndKeepsTheReportUntilTheBackendTakesIt) {
    struct Case {
        std::string name;
        // Empty means the setting was not written at all, which counts as switched on.
        std::optional<bool> enabled;
        int status;
        bool serverUp;
        bool sent;
        bool kept;
    };
    // Only a 200 removes the report. After any other status, an unreachable backend or a disabled
    // switch it stays on disk and can be sent later.
    const std::vector<Case> cases = {
        {"switch missing, 200", std::nullopt, 200, true, true, false},
        {"switch on, 200", true, 200, true, true, false},
        {"switch on, 500", true, 500, true, true, true},
        {"switch on, 201 is not 200", true, 201, true, true, true},
        {"switch on, backend down", true, 200, false, false, true},
        {"switch off", false, 200, true, false, true},
    };
    const std::string bytes = "{\n  \"type\": \"exception\",\n  \"reason\": \"disk on fire\"\n}";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has a defaults file of its own, so "missing" really is missing. The row's name
        // becomes a file name and must not contain a slash.
        UserDefaults defaults(dir / (c.name + ".json"));
        if (c.enabled) defaults.setBool("crashReportingEnabled", *c.enabled);
        test::writeFile(report, bytes);
        HttpTestServer server;
        server.setReply("/api/crash/report", ScriptedReply{.status = c.status});
        RecordingHttpClient http;
        std::string backend = server.url();
        if (!c.serverUp) {
            // This server is gone at the closing brace, which leaves an address where nobody
            // answers. The outer server keeps running and must see no request.
            HttpTestServer gone;
            backend = gone.url();
        }

        bool delivered = CrashReporter::sendPendingReport(defaults, http, backend, report);

        // Success is reported only when the backend took the report: the row with status 500 is
        // sent but kept, so it gives false.
        EXPECT_EQ(delivered, c.sent && !c.kept);
        EXPECT_EQ(std::filesystem::exists(report), c.kept);
        auto requests = server.requestsTo("/api/crash/report");
        ASSERT_EQ(requests.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(requests[0].method, "POST");
            EXPECT_EQ(requests[0].exactHeader("Content-Type"), "application/json");
            // The stored bytes go out unchanged, line breaks included, and are not parsed and
            // written anew.
            EXPECT_EQ(requests[0].body, bytes);
            ASSERT_EQ(http.requests().size(), 1u);
            EXPECT_EQ(http.requests()[0].timeout, 15s);
        }
    }
}

TEST_F(CrashReporterTest, ALaunchWithoutAPendingReportSendsNothing) {
    UserDefaults defaults(defaultsFile);
    HttpTestServer server;
    RecordingHttpClient http;
    EXPECT_FALSE(CrashReporter::sendPendingReport(defaults, http, server.url(), report));
    // The client's own list is checked, so an attempt that failed before reaching the server would
    // be noticed too.
    EXPECT_TRUE(http.requests().empty());
}

// An error's message may name a meeting folder, and with it the meeting's
// title and date: the stored report holds no part of a path inside the home
// folder, in its reason or its call stack, and keeps the rest of the text.
TEST_F(CrashReporterTest, AReportStoresNoPartOfAPathInsideTheHomeFolder) {
    namespace fs = std::filesystem;
    const fs::path home = dir / "ana.lima";
    // The name holds spaces, an apostrophe, a colon and brackets on purpose, since each of them
    // could be mistaken for the end of the path.
    const fs::path meeting = home / "Documents" / "Tandro" / "Ana's Budget review: Q3 [draft] - 2026-03-04 09-15";
    const std::string hidden = HomePathRedaction::kPlaceholder;
    const std::error_code denied = std::make_error_code(std::errc::permission_denied);
    CrashReporter::Settings settings;
    settings.reportFile = report;
    settings.appVersion = "1.4.2";
    settings.build = "77";
    settings.osVersion = "Test OS 1";
    // Appending an empty name adds a trailing slash. The messages below also name the folder
    // without one, and both forms have to be recognised.
    settings.homeFolders = {home / ""};

    // An unquoted path is cut up to the end of its line, because a folder name may contain ": " or
    // ". "; so ": Permission denied" disappears and the next line stays. A quoted path ends at its
    // closing quote, not at the apostrophe in "Ana's". A neighbour such as "ana.lima-old" only
    // shares the beginning of the name and is left alone. The library's error is expected in the
    // library's own wording, built with the placeholder as its path.
    const struct {
        const char* name;
        std::exception_ptr error;
        std::string reason;
    } cases[] = {
        {"filesystem error",
         std::make_exception_ptr(fs::filesystem_error("cannot write metadata", meeting / "metadata.json", denied)),
         fs::filesystem_error("cannot write metadata", fs::path(hidden), denied).what()},
        {"path within the text",
         std::make_exception_ptr(std::runtime_error("cannot open " + (meeting / "transcript.md").string() +
                                                    ": Permission denied\nwhile finalising")),
         "cannot open " + hidden + "\nwhile finalising"},
        {"quoted path",
         std::make_exception_ptr(std::runtime_error("no audio in '" + meeting.string() + "' after 3 tries")),
         "no audio in '" + hidden + "' after 3 tries"},
        {"file address", std::make_exception_ptr(std::runtime_error("file://" + meeting.string())), "file://" + hidden},
        {"the home folder itself", std::make_exception_ptr(std::runtime_error("HOME is " + home.string())),
         "HOME is " + hidden},
        {"the home folder ending a sentence",
         std::make_exception_ptr(std::runtime_error("cannot create " + home.string() + ". Giving up")),
         "cannot create " + hidden},
        {"beside the home folder", std::make_exception_ptr(std::runtime_error("see " + home.string() + "-old/x.md")),
         "see " + home.string() + "-old/x.md"},
        {"outside it", std::make_exception_ptr(std::runtime_error("cannot open /srv/meetings/Budget review")),
         "cannot open /srv/meetings/Budget review"},
    };
    // In the first frame only the path before the parenthesis is replaced, so function and offset
    // remain useful. The second lies outside the home folder and must come through as it is.
    const std::vector<std::string> stack = {(home / "bin" / "tandro").string() + "(main+0x10) [0x55d0]",
                                            "/usr/lib/x86_64-linux-gnu/libc.so.6(abort+0x2) [0x7f00]"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(report);
        CrashReporter::record(c.error, settings, stack);
        const std::string text = test::readFile(report);
        const json got = json::parse(text);
        EXPECT_EQ(got["reason"], c.reason);
        EXPECT_EQ(got["callStack"], json({hidden + "(main+0x10) [0x55d0]", stack[1]}));
        if (c.reason.find(home.string()) != std::string::npos) continue;  // kept on purpose
        // The whole file is searched, not just the reason, so a fragment in any other member would
        // be found as well.
        for (const std::string& part : {std::string("ana.lima"), std::string("Ana's"), std::string("Documents"),
                                        std::string("Tandro"), std::string("Budget"), std::string("Q3"),
                                        std::string("draft"), std::string("2026-03-04"), std::string("metadata.json"),
                                        std::string("transcript.md"), dir.path().string()}) {
            if (c.reason.find(part) != std::string::npos) continue;  // a path outside the home folder
            EXPECT_EQ(text.find(part), std::string::npos) << part << " in " << text;
        }
    }
}

// The report holds what the user was doing (exception texts, paths): it lives
// in a folder of the user's own, never in the shared temporary folder.
TEST_F(CrashReporterTest, ReportLivesInTheApplicationFolderOrNowhere) {
    // The "fresh" folder does not exist yet; asking for the path is what creates it.
    auto inSupport = CrashReporter::pendingReportURL(dir / "fresh");
    EXPECT_EQ(inSupport, dir / "fresh" / "Tandro" / ".pending_crash.json");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "fresh" / "Tandro"));
    struct stat folder {};
    ASSERT_EQ(stat((dir / "fresh" / "Tandro").c_str(), &folder), 0);
    // The mask covers all rights of the group and of others: 0700 leaves 0, while 0755 would leave
    // 055.
    EXPECT_EQ(folder.st_mode & 077, 0u);

    // Without an application folder the path is empty, and recording must then return without
    // writing or throwing.
    CrashReporter::Settings nowhere;
    nowhere.reportFile = CrashReporter::pendingReportURL(std::nullopt);
    EXPECT_TRUE(nowhere.reportFile.empty());
    // Not even beside the working folder.
    std::filesystem::create_directory(dir / "working");
    const auto working = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back right after the call. The
    // fresh empty folder makes a file written to a relative path visible.
    std::filesystem::current_path(dir / "working");
    CrashReporter::record(std::make_exception_ptr(std::runtime_error("boom")), nowhere, {}, CrashReporter::Clock::now());
    std::filesystem::current_path(working);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "working"));
}

}  // namespace
}  // namespace tandro
