// The desktop tests' X server starter: a server that is installed but does not come up is reported
// with its reason, so those tests fail instead of being skipped; only a missing program is a skip.
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace tandro::test {
namespace {

using namespace std::chrono_literals;

TEST(XvfbServerTest, AServerThatDoesNotComeUpIsAFailureWithItsReason) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string program;
        std::chrono::milliseconds limit;
        bool missing;
        std::string display;           // when up
        std::vector<std::string> said;  // parts of the failure's text
    };
    // Stand-ins for Xvfb, as scripts, get its arguments: "-displayfd <fd> ...".
    const Case cases[] = {
        {"not installed", (dir / "nowhere" / "Xvfb").string(), 30s, true, "", {"is not installed"}},
        {"ends at once with an error",
         writeScript(dir / "failing", "echo 'Fatal server error: no screens found' >&2; exit 3"), 30s, false, "",
         {"exited with status 3 before it named its display", "no screens found"}},
        {"ends without naming a display", writeScript(dir / "silent", "exit 0"), 30s, false, "",
         {"exited with status 0"}},
        {"ended by a signal", writeScript(dir / "killed", "kill -KILL $$"), 30s, false, "", {"ended by signal 9"}},
        {"never names its display", writeScript(dir / "stuck", "exec sleep 600"), 300ms, false, "",
         {"did not name its display within"}},
        {"names its display", writeScript(dir / "working", "echo 7 >&\"$2\"; exec sleep 600"), 30s, false, ":7", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XvfbServer server({.limit = c.limit, .program = c.program});
        EXPECT_EQ(server.missing(), c.missing);
        EXPECT_EQ(server.display(), c.display) << server.failure();
        EXPECT_EQ(server.up(), !c.display.empty());
        EXPECT_EQ(server.failure().empty(), server.up()) << server.failure();
        for (const std::string& part : c.said) {
            EXPECT_NE(server.failure().find(part), std::string::npos) << server.failure();
        }
    }
}

// Whether `pid` has ended (gone, or a zombie its new parent has not reaped yet).
bool ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    return field == "Z";
}

// A test process that ends without its destructors (a sanitizer's report, a crash) takes its
// server with it: left running, the server would keep the test runner waiting on its output.
TEST(XvfbServerTest, TheServerEndsWithATestProcessThatDiesWithoutCleaningUp) {
    TempDir dir;
    const auto pidFile = dir / "server.pid";
    const std::string program =
        writeScript(dir / "working", "echo $$ > '" + pidFile.string() + "'; echo 7 >&\"$2\"; exec sleep 600");
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        XvfbServer server({.program = program});
        ::_exit(server.up() ? 0 : 1);
    }
    const int status = waitForEnd(test, scaledWait(30s));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describeStatus(status);
    const pid_t server = std::stoi(readFile(pidFile));
    const auto until = std::chrono::steady_clock::now() + scaledWait(10s);
    while (!ended(server) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ended(server)) << "the server outlived the test process that started it";
    if (!ended(server)) ::kill(server, SIGKILL);
}

}  // namespace
}  // namespace tandro::test
