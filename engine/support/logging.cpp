/*
 * Log text goes to the host callback if one is installed, otherwise to standard error as a tagged
 * line. The static helpers ask shouldWrite first and hand the joined text to write, which tests no
 * level itself. The level is atomic and the callback sits behind a mutex, so either can change
 * while other threads log.
 */
#include "engine/support/logging.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace murmelo {

Logging& Logging::shared() {
    static Logging instance;
    return instance;
}

std::optional<Logging::LogLevel> Logging::logLevelFromRawValue(int rawValue) {
    if (rawValue < 1 || rawValue > 4) return std::nullopt;
    return static_cast<LogLevel>(rawValue);
}

std::optional<Logging::Callback> Logging::loggingCallback() const {
    std::lock_guard guard(callbackMutex_);
    if (!callback_) return std::nullopt;
    return *callback_;
}

// An empty std::function counts as no callback, so callback_ is either null or callable and write
// needs only a null test.
void Logging::setLoggingCallback(std::optional<Callback> callback) {
    std::shared_ptr<const Callback> replacement;
    if (callback && *callback) replacement = std::make_shared<const Callback>(std::move(*callback));
    std::lock_guard guard(callbackMutex_);
    callback_ = std::move(replacement);
}

bool Logging::shouldWrite(LogType type) {
    // With the level at info (2), debug fails 2 <= 1 while info and error pass; none (4) is above
    // all three, so nothing passes.
    const int level = static_cast<int>(shared().logLevel());
    switch (type) {
    case LogType::debug: return level <= static_cast<int>(LogLevel::debug);
    case LogType::info: return level <= static_cast<int>(LogLevel::info);
    case LogType::error: return level <= static_cast<int>(LogLevel::error);
    }
    return false;
}

void Logging::write(const std::string& message, LogType type) {
    std::shared_ptr<const Callback> callback;
    {
        // Copying the shared pointer keeps this callback alive during the call even if another
        // thread replaces it.
        std::lock_guard guard(callbackMutex_);
        callback = callback_;
    }
    // The callback runs outside the lock, so it may itself change the callback or the level.
    if (callback) {
        (*callback)(message);
        return;
    }
    const char* tag = type == LogType::error ? "error" : type == LogType::info ? "info" : "debug";
    std::string line = "[Pellam] [" + std::string(tag) + "] " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::uint64_t Logging::memoryUsageMegabytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t sizePages = 0;
    std::uint64_t residentPages = 0;
    if (!(statm >> sizePages >> residentPages)) return 0;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return 0;
    // The shift divides by 1,048,576 and rounds down: 25,600 pages of 4,096 bytes give 100.
    return (residentPages * static_cast<std::uint64_t>(pageSize)) >> 20;
}

void Logging::logMemoryUsage(const std::string& message) {
    if (!shouldWrite(LogType::debug)) return;
    debug(message + " - Memory usage: " + std::to_string(memoryUsageMegabytes()) + " MB");
}

std::string Logging::formatTimingLine(double timeSeconds, double runs, double totalMilliseconds) {
    const double ms = timeSeconds * 1000.0;
    const double msPerRun = runs > 0 ? ms / runs : 0.0;
    const double percent = ms / totalMilliseconds * 100.0;
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%", ms, runs, msPerRun, percent);
    return buffer;
}

}  // namespace murmelo
