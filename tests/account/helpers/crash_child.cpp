// Installs the crash handler, then ends by an uncaught exception.
// Usage: tandro_crash_child <report file> <defaults file> <kind> <app version> <build>
// Kinds: runtime_error (thrown on a worker thread), int, empty_reason, custom, no_exception.

#include "account/crash_reporter.h"

#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

namespace tandro::test {

struct QuotaExceeded : std::exception {
    const char* what() const noexcept override { return "quota of 3 meetings reached"; }
};

[[noreturn]] void fail(const std::string& kind) {
    if (kind == "runtime_error") throw std::runtime_error("disk on fire");
    if (kind == "int") throw 42;
    if (kind == "empty_reason") throw std::runtime_error("");
    if (kind == "custom") throw QuotaExceeded();
    std::terminate();
}

}  // namespace tandro::test

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <report> <defaults> <kind> <version> <build>\n", argv[0]);
        return 2;
    }
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    tandro::UserDefaults defaults(argv[2]);
    tandro::CrashReporter::Settings settings;
    settings.reportFile = argv[1];
    settings.appVersion = argv[4];
    settings.build = argv[5];
    settings.osVersion = "Test OS 1";
    tandro::CrashReporter::install(defaults, settings);

    std::string kind = argv[3];
    if (kind == "runtime_error") {
        std::thread worker([&] { tandro::test::fail(kind); });
        worker.join();
    }
    tandro::test::fail(kind);
}
