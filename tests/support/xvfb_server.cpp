#include "tests/support/xvfb_server.h"

#include "tests/support/child_process.h"
#include "tests/support/wait_scale.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tandro::test {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

XvfbServer::XvfbServer(Options options) { start(options); }

XvfbServer::~XvfbServer() {
    stop();
    if (errors_ >= 0) ::close(errors_);
}

void XvfbServer::start(const Options& options) {
    const std::string name = options.program.empty() ? std::string("Xvfb") : options.program;
    const std::string program = findProgram(name);
    if (program.empty()) {
        missing_ = true;
        failure_ = name + " is not installed (scripts/setup.sh installs the xvfb package)";
        return;
    }
    std::FILE* errors = std::tmpfile();
    if (errors) {
        errors_ = ::fcntl(::fileno(errors), F_DUPFD_CLOEXEC, 0);
        std::fclose(errors);
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = "no pipe for " + program + "'s display number";
        return;
    }
    // Everything the child needs is made before the fork: it only moves descriptors and execs.
    const int numberFd = 3;
    std::vector<std::string> arguments{program, "-displayfd", std::to_string(numberFd), "-screen", "0",
                                       options.screen, "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int errorFd = errors_;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The server ends with the test process, also when a sanitizer or a crash ends that
        // without its destructors: left running, it would hold the test runner's output open and
        // the runner would wait for it until its timeout instead of reporting the failure.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
        // Descriptors dup2 makes stay open across exec; the number's is made last, as the error
        // file may be the one it takes the place of.
        if (errorFd >= 0) ::dup2(errorFd, STDERR_FILENO);
        if (fds[1] == numberFd) {
            ::fcntl(numberFd, F_SETFD, 0);
        } else {
            ::dup2(fds[1], numberFd);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        failure_ = "could not start " + program;
        return;
    }
    // The server writes its display number and a line break once it takes clients.
    const auto limit = scaledWait(options.limit);
    const auto until = Clock::now() + limit;
    std::string number;
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left <= std::chrono::milliseconds(0)) break;
        pollfd readable{fds[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char c = 0;
        const ssize_t got = ::read(fds[0], &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended = true;  // every writer closed it: the server ended, or gave up its end
            break;
        }
        if (c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos && !ended) {
        display_ = ":" + number;
        return;
    }
    const int status = waitForEnd(pid_, ended ? scaledWait(std::chrono::seconds(10)) : std::chrono::milliseconds(0));
    if (status >= 0) {
        pid_ = -1;
        failure_ = program + " " + describeStatus(status) + " before it named its display";
    } else {
        failure_ = program + " did not name its display within " + describeLimit(limit);
        stop();
    }
    if (const std::string said = errorOutput(); !said.empty()) failure_ += "; it said:\n" + said;
}

// The end of it: where the reason is.
std::string XvfbServer::errorOutput() const { return tailOfFile(errors_); }

void XvfbServer::stop() {
    endProcess(pid_);
    pid_ = -1;
}

}  // namespace tandro::test
