// The desktop tests' X server starter: a server that is installed but does not come up is reported
// with its reason, so those tests fail instead of being skipped; only a missing program is a skip.
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tandro::test {
namespace {

using namespace std::chrono_literals;

// Stand-ins for Xvfb, as scripts. Each gets Xvfb's arguments: "-displayfd <fd> ...".
std::string standIn(const TempDir& dir, const std::string& name, const std::string& body) {
    const auto path = dir / name;
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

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
    const Case cases[] = {
        {"not installed", (dir / "nowhere" / "Xvfb").string(), 30s, true, "", {"is not installed"}},
        {"ends at once with an error",
         standIn(dir, "failing", "echo 'Fatal server error: no screens found' >&2; exit 3"), 30s, false, "",
         {"exited with status 3 before it named its display", "no screens found"}},
        {"ends without naming a display", standIn(dir, "silent", "exit 0"), 30s, false, "",
         {"exited with status 0"}},
        {"ended by a signal", standIn(dir, "killed", "kill -KILL $$"), 30s, false, "", {"ended by signal 9"}},
        {"never names its display", standIn(dir, "stuck", "exec sleep 600"), 300ms, false, "",
         {"did not name its display within"}},
        {"names its display", standIn(dir, "working", "echo 7 >&\"$2\"; exec sleep 600"), 30s, false, ":7", {}},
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

}  // namespace
}  // namespace tandro::test
