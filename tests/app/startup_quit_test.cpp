// A quit signal during the program's start-up, before its event loop runs: the real `tandro`
// finds another instance that takes the connection but never answers, waits for its answer, and
// then shows a box saying so. A service manager, a logout (SIGTERM with SIGHUP) or Ctrl+C at
// either moment ends that start at once, with status 1.
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tandro {
namespace {

// A running instance that is hung: its socket takes connections (the system answers for it),
// and the instance accepts them but never reads or closes them.
class HungInstance {
public:
    explicit HungInstance(const std::string& path) {
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ready_ = listening_ >= 0 && ::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listening_, 4) == 0;
    }
    ~HungInstance() {
        if (accepted_ >= 0) ::close(accepted_);
        if (listening_ >= 0) ::close(listening_);
    }
    HungInstance(const HungInstance&) = delete;
    HungInstance& operator=(const HungInstance&) = delete;

    bool ready() const { return ready_; }
    // Waits until the later start has connected; from then on it waits for an answer.
    bool acceptWithin(int ms) {
        pollfd waiting{listening_, POLLIN, 0};
        if (::poll(&waiting, 1, ms) != 1) return false;
        accepted_ = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
        return accepted_ >= 0;
    }

private:
    int listening_ = -1;
    int accepted_ = -1;
    bool ready_ = false;
};

TEST(StartupQuitTest, AQuitSignalEndsAStartWaitingOnAnInstanceThatDoesNotAnswer) {
    struct Case {
        const char* name;
        std::vector<int> quitSignals;
        bool onTheBox;  // sent once the box is up, else while the answer is awaited
    };
    const Case cases[] = {
        {"SIGTERM on the box", {SIGTERM}, true},
        {"a logout's SIGTERM with SIGHUP on the box", {SIGTERM, SIGHUP}, true},
        {"SIGINT while the answer is awaited", {SIGINT}, false},
        {"SIGHUP while the answer is awaited", {SIGHUP}, false},
        {"a logout's SIGTERM with SIGHUP while the answer is awaited", {SIGTERM, SIGHUP}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir runtime;
        HungInstance running((runtime / "tandro.socket").string());
        ASSERT_TRUE(running.ready()) << std::strerror(errno);

        QProcess later;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.path().string()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        later.setProcessEnvironment(environment);
        // Started as the desktop starts it: none of the signals ignored (a test runner in the
        // background may itself run with SIGHUP or SIGINT ignored, which a child inherits).
        later.setChildProcessModifier([] {
            for (const int number : {SIGTERM, SIGINT, SIGHUP}) ::signal(number, SIG_DFL);
        });
        later.start(QStringLiteral(TANDRO_EXECUTABLE), {});
        ASSERT_TRUE(later.waitForStarted(test::scaledWaitMs(30000)));
        ASSERT_TRUE(running.acceptWithin(test::scaledWaitMs(30000))) << "the later start never connected";

        if (c.onTheBox) {
            // The box's text goes to the standard error too, right before the box is shown
            // (after the answer's 10 s of waiting).
            QByteArray errors;
            QElapsedTimer waited;
            waited.start();
            while (!errors.contains("does not answer") && later.state() == QProcess::Running &&
                   waited.elapsed() < test::scaledWaitMs(60000)) {
                later.waitForReadyRead(1000);
                errors += later.readAllStandardError();
            }
            ASSERT_TRUE(errors.contains("does not answer")) << errors.toStdString();
            ASSERT_EQ(later.state(), QProcess::Running) << "the box was not waited on";
        } else {
            ASSERT_EQ(later.state(), QProcess::Running);
        }

        const auto pid = static_cast<pid_t>(later.processId());
        for (const int number : c.quitSignals) ASSERT_EQ(::kill(pid, number), 0);
        ASSERT_TRUE(later.waitForFinished(test::scaledWaitMs(1000))) << "still running a second after the signal";
        EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later.exitCode(), 1);
        if (later.state() != QProcess::NotRunning) {
            later.kill();
            later.waitForFinished(5000);
        }
    }
}

}  // namespace
}  // namespace tandro
