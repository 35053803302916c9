// The tests' loopback sound server: one that is installed but does not come up is reported with its
// reason, so the tests using it fail instead of being skipped; only a missing program is a skip.
#include "tests/support/child_process.h"
#include "tests/support/pulse_loopback.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tandro::test {
namespace {

using namespace std::chrono_literals;

// Stand-ins for pulseaudio, as scripts. Each gets pulseaudio's arguments, the last one
// "--log-target=file:<log>".
std::string standIn(const TempDir& dir, const std::string& name, const std::string& body) {
    return writeScript(dir / name, "for last; do :; done\nlog=\"${last#--log-target=file:}\"\n" + body);
}

TEST(PulseLoopbackStartTest, AServerThatDoesNotComeUpIsAFailureWithItsReason) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string program;
        std::chrono::milliseconds limit;
        bool missing;
        std::vector<std::string> said;  // parts of the failure's text
    };
    const Case cases[] = {
        {"not installed", (dir / "nowhere" / "pulseaudio").string(), 20s, true, {"is not installed"}},
        {"ends at once with an error",
         standIn(dir, "failing", "echo 'E: [pulseaudio] main.c: Daemon startup failed.' >&2; exit 1"), 20s, false,
         {"exited with status 1 before it answered", "Daemon startup failed"}},
        {"ends after writing its log",
         standIn(dir, "logging", "echo 'E: module-pipe-source: mkfifo failed' > \"$log\"; exit 0"), 20s, false,
         {"exited with status 0", "its log ends:\nE: module-pipe-source: mkfifo failed"}},
        {"ended by a signal", standIn(dir, "killed", "kill -KILL $$"), 20s, false, {"was ended by signal 9"}},
        {"never answers", standIn(dir, "stuck", "exec sleep 600"), 300ms, false,
         {"did not answer within", "(it made no socket)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PulseLoopback loopback([](std::int64_t) { return 0.0f; });
        loopback.useServerProgram(c.program, c.limit);
        EXPECT_FALSE(loopback.start());
        EXPECT_EQ(loopback.missing(), c.missing) << loopback.failure();
        for (const std::string& part : c.said) {
            EXPECT_NE(loopback.failure().find(part), std::string::npos) << loopback.failure();
        }
    }
}

// The installed server comes up, with nothing to report.
TEST(PulseLoopbackStartTest, TheInstalledServerStartsWithoutAFailure) {
    if (findProgram("pulseaudio").empty()) GTEST_SKIP() << "pulseaudio is not installed";
    PulseLoopback loopback([](std::int64_t) { return 0.0f; });
    ASSERT_TRUE(loopback.start()) << loopback.failure();
    EXPECT_FALSE(loopback.missing());
    EXPECT_EQ(loopback.failure(), "");
}

}  // namespace
}  // namespace tandro::test
