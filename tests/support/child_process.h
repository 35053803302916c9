#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

// Small helpers for the tests' own servers (Xvfb, PulseAudio): finding the program, waiting for
// it to end and saying how it ended and what it wrote.
namespace tandro::test {

// The program's path: itself when it names a path, else the first match on PATH; empty when none.
std::string findProgram(const std::string& name);

// "exited with status N", "was ended by signal N": how a waitpid status ended.
std::string describeStatus(int status);

// Waits for `pid` to end, up to `limit`; answers its status, or -1 when it still runs.
int waitForEnd(pid_t pid, std::chrono::milliseconds limit);

// Ends `pid` (SIGTERM, and SIGKILL when it has not gone within a scaled 10 s) and reaps it.
void endProcess(pid_t pid);

// The last `most` bytes of the open file `fd`, read without moving its offset; empty when none.
std::string tailOfFile(int fd, off_t most = 2000);

// Seconds, as "12.5 s", for a limit in a message.
std::string describeLimit(std::chrono::milliseconds limit);

}  // namespace tandro::test
