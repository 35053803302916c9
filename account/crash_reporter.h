#pragma once

#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"

#include <QFuture>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tandro {

// Keeps a record of an uncaught exception that ends the application and sends it
// to the backend at the next launch.
//
// The handler runs while the process goes down, so it only writes one small JSON
// file, ".pending_crash.json": {"type", "exceptionName", "reason", "callStack",
// "appVersion", "build", "osVersion", "timestamp"}, with no path inside the
// user's home folder (HomePathRedaction). At the next launch
// sendPendingReport posts that file unchanged to "/api/crash/report", but only
// while "crashReportingEnabled" is on (on when missing), and removes it only once
// the backend has answered 200, so a failed upload is tried again later.
class CrashReporter {
public:
    using Clock = std::chrono::system_clock;

    // What a report says about the application; fixed when the handler is installed.
    struct Settings {
        std::filesystem::path reportFile;
        std::string appVersion;  // empty: "?"
        std::string build;       // empty: "?"
        std::string osVersion;
        // Paths inside these folders (the user's home) are replaced by a
        // placeholder in the report's reason and call stack.
        std::vector<std::filesystem::path> homeFolders;
    };

    CrashReporter() = delete;

    // ".pending_crash.json" in the folder "Tandro" of the application-support
    // folder; an empty path (no report is kept) when there is none. Creates the
    // folder (private to the user) on the way; a failure to do so is ignored.
    static std::filesystem::path pendingReportURL();
    static std::filesystem::path pendingReportURL(const std::optional<std::filesystem::path>& supportFolder);

    // The application's settings: the location above, its version and build,
    // this system's version, the user's home folder.
    static Settings defaultSettings();

    // Installs handleUncaughtException as the terminate handler unless
    // "crashReportingEnabled" holds false; answers whether it did. Any earlier
    // handler is replaced, not chained.
    static bool install(const UserDefaults& defaults, Settings settings);
    static bool install();

    // The terminate handler: records the exception in flight, if any, then aborts.
    [[noreturn]] static void handleUncaughtException();

    // Writes the report of `error` to settings.reportFile (atomically, replacing
    // an earlier one). Failures are ignored.
    static void record(std::exception_ptr error, const Settings& settings,
                       const std::vector<std::string>& callStack, Clock::time_point now = Clock::now());
    // The report's JSON text, pretty-printed.
    static std::string reportText(std::exception_ptr error, const Settings& settings,
                                  const std::vector<std::string>& callStack, Clock::time_point now);
    // This thread's call stack, one line per frame.
    static std::vector<std::string> currentCallStack();

    // Uploads the pending report if there is one and reporting is enabled; blocks
    // for the exchange. Answers whether a report was delivered (and removed).
    static bool sendPendingReport(const UserDefaults& defaults, HttpClient& http, const std::string& backendBase,
                                  const std::filesystem::path& reportFile);
    // The same with the application's defaults, client, backend and location,
    // run on the worker pool.
    static QFuture<bool> sendPendingReport();
};

}  // namespace tandro
