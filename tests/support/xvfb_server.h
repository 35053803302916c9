#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

namespace tandro::test {

// An X server of the test's own (Xvfb) on a display it picks itself, stopped when the object goes.
// A test skips only when the program is not installed; a server that is installed and does not
// come up is a failure, with its reason (its exit status, what it said on its error output, or
// the wait it did not answer within).
class XvfbServer {
public:
    struct Options {
        std::string screen = "1280x800x24";
        // How long the server may take to name its display, stretched by waitScale().
        std::chrono::milliseconds limit = std::chrono::seconds(30);
        // The program to run; "Xvfb" on PATH when empty.
        std::string program;
    };

    XvfbServer() : XvfbServer(Options{}) {}
    explicit XvfbServer(Options options);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":<number>" once the server is up; empty otherwise.
    const std::string& display() const { return display_; }
    bool up() const { return !display_.empty(); }
    // Whether the program is not installed (the one reason to skip).
    bool missing() const { return missing_; }
    // Why the server is not up; empty when it is.
    const std::string& failure() const { return failure_; }

private:
    void start(const Options& options);
    std::string errorOutput() const;
    void stop();

    pid_t pid_ = -1;
    int errors_ = -1;  // the server's error output, a file of its own
    std::string display_;
    std::string failure_;
    bool missing_ = false;
};

}  // namespace tandro::test
