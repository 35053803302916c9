/*
 * Turns an uncaught exception into a JSON file and later posts that file to the backend. install
 * copies the settings into one process-wide object and registers the terminate handler. When the
 * handler runs, it passes the current exception and call stack through record to reportText, which
 * redacts home paths, and the text replaces the report file. sendPendingReport needs only that
 * file, so it can run in a later process; it removes the file after a 200 answer.
 */
#include "account/crash_reporter.h"

#include "account/backend_root.h"
#include "account/home_path_redaction.h"
#include "core/stored_date_format.h"
#include "platform/files/atomic_file.h"
#include "platform/files/user_folders.h"
#include "platform/main_actor/main_actor.h"
#include "platform/system_info/system_info.h"

#include <QCoreApplication>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <typeinfo>

#include <nlohmann/json.hpp>

namespace tandro {

namespace {

constexpr const char* kEnabledKey = "crashReportingEnabled";
constexpr const char* kReportName = ".pending_crash.json";

// The settings of the installed handler. Written once before the handler is
// installed, read only by the handler.
CrashReporter::Settings& installedSettings() {
    // Allocated once and not freed, so a terminate during static destruction still finds the
    // settings alive.
    static CrashReporter::Settings* settings = new CrashReporter::Settings();
    return *settings;
}

std::string demangled(const char* name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
    // "St13runtime_error" becomes "std::runtime_error"; a name it cannot decode is returned
    // unchanged.
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                         &std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

bool reportingEnabled(const UserDefaults& defaults) { return defaults.boolValue(kEnabledKey).value_or(true); }

}  // namespace

std::filesystem::path CrashReporter::pendingReportURL(const std::optional<std::filesystem::path>& supportFolder) {
    // The empty path is the signal record tests for before writing.
    if (!supportFolder) return {};
    const std::filesystem::path folder = *supportFolder / "Tandro";
    createPrivateFolders(folder);
    return folder / kReportName;
}

std::filesystem::path CrashReporter::pendingReportURL() { return pendingReportURL(applicationSupportDirectory()); }

CrashReporter::Settings CrashReporter::defaultSettings() {
    Settings settings;
    settings.reportFile = pendingReportURL();
    if (QCoreApplication::instance() != nullptr) {
        settings.appVersion = QCoreApplication::applicationVersion().toStdString();
    }
    if (settings.appVersion.empty()) settings.appVersion = TANDRO_APP_VERSION;
    settings.build = TANDRO_BUILD_NUMBER;
    settings.osVersion = operatingSystemVersion();
    settings.homeFolders = HomePathRedaction::userHomeFolders();
    return settings;
}

bool CrashReporter::install(const UserDefaults& defaults, Settings settings) {
    // A missing setting is an empty optional, which does not equal false, so the handler is
    // installed by default, in line with reportingEnabled.
    if (defaults.boolValue(kEnabledKey) == false) return false;
    // The settings must be in place before set_terminate: the handler can run as soon as it is
    // registered, and with default settings the empty reportFile would make record drop the
    // report.
    installedSettings() = std::move(settings);
    std::set_terminate(&CrashReporter::handleUncaughtException);
    return true;
}

bool CrashReporter::install() { return install(UserDefaults::standard(), defaultSettings()); }

void CrashReporter::handleUncaughtException() {
    // Null when std::terminate was reached without an exception, for example by destroying a
    // joinable thread; then nothing is recorded and the process just aborts.
    if (std::exception_ptr error = std::current_exception()) {
        try {
            // The call stack is gathered before record enters its own try block, so a failed
            // allocation there is caught here.
            record(error, installedSettings(), currentCallStack());
        } catch (...) {
            // Nothing more can be done while the process goes down.
        }
    }
    // A terminate handler must not return.
    std::abort();
}

std::vector<std::string> CrashReporter::currentCallStack() {
    void* frames[128];
    // Holds at most 128 frames, innermost first, starting with this function; a deeper stack loses
    // its outermost callers.
    int count = backtrace(frames, static_cast<int>(std::size(frames)));
    std::vector<std::string> lines;
    // One malloc block holds the array and its strings, so a single free releases both. On failure
    // it is null, and each frame becomes "?", which keeps the depth visible.
    char** symbols = backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i) {
        lines.push_back(symbols != nullptr ? std::string(symbols[i]) : std::string("?"));
    }
    std::free(symbols);
    return lines;
}

std::string CrashReporter::reportText(std::exception_ptr error, const Settings& settings,
                                      const std::vector<std::string>& callStack, Clock::time_point now) {
    std::string name = "unknown";
    std::string reason;
    if (error) {
        // An exception_ptr reveals its type and message only while being handled, so it is
        // rethrown here. The inner rethrow then separates std::exception, which has a message,
        // from other types: `throw 42` gives the name "int" and the reason "no reason".
        try {
            std::rethrow_exception(error);
        } catch (...) {
            if (const std::type_info* type = abi::__cxa_current_exception_type()) name = demangled(type->name());
            try {
                throw;
            } catch (const std::exception& exception) {
                reason = exception.what() != nullptr ? exception.what() : "";
            } catch (...) {
            }
        }
    }
    // A message or a module may name a path in the home folder, such as a
    // meeting folder and with it the meeting's title: never stored.
    const HomePathRedaction redaction(settings.homeFolders);
    std::vector<std::string> frames;
    frames.reserve(callStack.size());
    for (const std::string& frame : callStack) frames.push_back(redaction.redactFrame(frame));
    // nlohmann::json sorts object keys by default, so the file lists them alphabetically, not in
    // this order.
    nlohmann::json report = {
        {"type", "exception"},
        {"exceptionName", name},
        {"reason", reason.empty() ? std::string("no reason") : redaction.redact(reason)},
        {"callStack", frames},
        {"appVersion", settings.appVersion.empty() ? std::string("?") : settings.appVersion},
        {"build", settings.build.empty() ? std::string("?") : settings.build},
        {"osVersion", settings.osVersion},
        {"timestamp", stored_date_format::internetDateTimeUTC(now).toStdString()},
    };
    // Exception texts need not be UTF-8; replace what is not rather than lose the report.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void CrashReporter::record(std::exception_ptr error, const Settings& settings,
                           const std::vector<std::string>& callStack, Clock::time_point now) {
    if (settings.reportFile.empty()) return;
    try {
        writeFileAtomically(settings.reportFile, reportText(error, settings, callStack, now));
    } catch (...) {
        // A report that cannot be written is lost; the crash goes on.
    }
}

bool CrashReporter::sendPendingReport(const UserDefaults& defaults, HttpClient& http, const std::string& backendBase,
                                      const std::filesystem::path& reportFile) {
    if (!reportingEnabled(defaults)) return false;
    std::error_code missing;
    // The error_code overload does not throw; an absent file or a directory at that path simply
    // means there is nothing to send.
    if (!std::filesystem::is_regular_file(reportFile, missing)) return false;
    std::ifstream in(reportFile, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;

    // Posts the bytes exactly as read; they are also kept for the comparison after delivery.
    HttpRequest request = HttpRequest::post(backendBase + "/api/crash/report",
                                            {{"Content-Type", "application/json"}}, bytes, std::chrono::seconds(15));
    // Only the status counts; an answer longer than any acknowledgement is not read.
    request.maxBodyBytes = HttpClient::kMaxAcknowledgementBytes;
    request.deadline = request.timeout;  // also for an answer that trickles in
    try {
        // A transport failure or another status leaves the file in place for a later attempt.
        if (http.send(request).status != 200) return false;
    } catch (const std::exception&) {
        return false;
    }
    // Delivered: only now is the report no longer needed. A newer report written
    // meanwhile by another process would differ; keep it then.
    std::ifstream again(reportFile, std::ios::binary);
    std::string current((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    // The result stays true even if the file was replaced or could not be removed, since these
    // bytes did arrive; whatever remains is sent by a later call.
    if (current == bytes) std::filesystem::remove(reportFile, missing);
    return true;
}

QFuture<bool> CrashReporter::sendPendingReport() {
    // The arguments are evaluated inside the task, so folder creation and file reading also happen
    // on the worker.
    return runNetworkRequest([] {
        return sendPendingReport(UserDefaults::standard(), HttpClient::shared(), backendRoot(), pendingReportURL());
    });
}

}  // namespace tandro
