/*
 * Finds, watches and ends child processes, and puts their end into words. waitForEnd polls waitpid
 * and reaps the child, so a status can be collected once; endProcess builds on it, asking with
 * SIGTERM before forcing with SIGKILL. A status from waitForEnd is what describeStatus takes
 * apart.
 */
#include "tests/support/child_process.h"

#include "tests/support/wait_scale.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace tandro::test {

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty PATH entry, as between the colons of "/a::/b", means the current folder.
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::string describeStatus(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

int waitForEnd(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) return status;
        // An error other than EINTR, such as no such child, ends the wait with 0, so endProcess
        // sends no SIGKILL.
        if (ended < 0 && errno != EINTR) return 0;
        if (std::chrono::steady_clock::now() >= until) return -1;
        ::usleep(10'000);
    }
}

void endProcess(pid_t pid) {
    // kill with 0 or a negative pid would signal whole process groups.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (waitForEnd(pid, scaledWait(std::chrono::seconds(10))) < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

std::string tailOfFile(int fd, off_t most) {
    if (fd < 0) return {};
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size <= 0) return {};
    // With 5000 bytes and `most` 2000, reading starts at 3000.
    const off_t from = size > most ? size - most : 0;
    std::string text(static_cast<std::size_t>(size - from), '\0');
    const ssize_t got = ::pread(fd, text.data(), text.size(), from);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

std::string describeLimit(std::chrono::milliseconds limit) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(limit).count());
    return text;
}

}  // namespace tandro::test
