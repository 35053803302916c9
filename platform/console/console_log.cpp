/*
 * Builds the whole line first, then writes and flushes it under one mutex shared by all callers,
 * so formatting holds up no other thread.
 */
#include "platform/console/console_log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace tandro {

void consoleLog(std::string_view tag, std::string_view message) {
    static std::mutex mutex;
    std::string line;
    line.reserve(tag.size() + message.size() + 4);
    line.append("[").append(tag).append("] ").append(message).append("\n");
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace tandro
