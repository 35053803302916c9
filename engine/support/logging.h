#pragma once

#include <atomic>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace murmelo {

// Renders a value the way the engine's log lines show it: texts as they are, booleans as
// true/false, floating-point numbers in shortest round-trip form with at least one fractional
// digit (16000.0), lists as ["a", "b"] or [1, 2].
namespace log_text {

// Floats in their own shortest form, so 0.1f reads 0.1 and not 0.10000000149011612.
template <std::floating_point F>
std::string describeFloating(F value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

template <typename T>
std::string describe(const T& value);

template <typename T>
std::string describeElement(const T& value) {
    if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return "\"" + std::string(std::string_view(value)) + "\"";
    } else {
        return describe(value);
    }
}

template <typename T>
std::string describe(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
        return describeFloating(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return std::string(std::string_view(value));
    } else if constexpr (std::is_same_v<T, char>) {
        return std::string(1, value);
    } else if constexpr (std::is_arithmetic_v<T>) {
        return std::to_string(value);
    } else if constexpr (requires { value.has_value(); *value; }) {
        return value.has_value() ? describe(*value) : std::string("nil");
    } else if constexpr (requires { value.begin(); value.end(); }) {
        std::string text = "[";
        bool first = true;
        for (const auto& element : value) {
            if (!first) text += ", ";
            first = false;
            text += describeElement(element);
        }
        return text + "]";
    } else {
        std::ostringstream stream;
        stream << value;
        return stream.str();
    }
}

}  // namespace log_text

// The engine's shared logger. Messages below the level are dropped before they are rendered;
// a host callback, when installed, receives every written message instead of the system log
// (the process's standard error stream). Level and callback may be changed from any thread.
class Logging {
public:
    enum class LogLevel : int { debug = 1, info = 2, error = 3, none = 4 };
    enum class LogType { debug, info, error };
    using Callback = std::function<void(const std::string&)>;

    static Logging& shared();
    // The level of a raw value 1...4; nothing for any other value.
    static std::optional<LogLevel> logLevelFromRawValue(int rawValue);

    LogLevel logLevel() const { return logLevel_.load(std::memory_order_relaxed); }
    void setLogLevel(LogLevel level) { logLevel_.store(level, std::memory_order_relaxed); }

    std::optional<Callback> loggingCallback() const;
    void setLoggingCallback(std::optional<Callback> callback);

    // Writes an already joined message with the given type, without any level test.
    void write(const std::string& message, LogType type);

    // Joins the items with the separator and writes them, without any level test.
    template <typename... Items>
    void log(LogType type, const Items&... items) {
        write(join(" ", items...), type);
    }

    template <typename... Items>
    static void debug(const Items&... items) {
        if (shouldWrite(LogType::debug)) shared().write(join(" ", items...), LogType::debug);
    }
    template <typename... Items>
    static void info(const Items&... items) {
        if (shouldWrite(LogType::info)) shared().write(join(" ", items...), LogType::info);
    }
    template <typename... Items>
    static void error(const Items&... items) {
        if (shouldWrite(LogType::error)) shared().write(join(" ", items...), LogType::error);
    }

    // "<message> - Memory usage: <resident MB> MB" at debug level.
    static void logMemoryUsage(const std::string& message);
    // The process's resident memory in whole megabytes; 0 when it cannot be read.
    static std::uint64_t memoryUsageMegabytes();
    // "%8.2f ms / %6.0f runs (%8.2f ms/run) %5.2f%%" over time × 1000, runs, per run and percent.
    static std::string formatTimingLine(double timeSeconds, double runs, double totalMilliseconds);

    static bool shouldWrite(LogType type);

    template <typename... Items>
    static std::string join(std::string_view separator, const Items&... items) {
        std::string text;
        bool first = true;
        ((text += (first ? "" : std::string(separator)), text += log_text::describe(items), first = false), ...);
        return text;
    }

    Logging() = default;

private:
    std::atomic<LogLevel> logLevel_{LogLevel::none};
    mutable std::mutex callbackMutex_;
    std::shared_ptr<const Callback> callback_;
};

}  // namespace murmelo
