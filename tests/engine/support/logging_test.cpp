/*
 * Exercises the shared logger, the text form given to logged values, the memory and timing lines,
 * and the readers of small device files. The fixture routes the shared logger's lines into a
 * vector, so its tests set a level, log something, and compare what captured() returns. The logger
 * is a single process-wide object, so a callback or level left behind would reach the next test;
 * SetUp and TearDown bracket each one for that reason.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "engine/support/device_info.h"
#include "engine/support/logging.h"
#include "tests/support/temp_dir.h"

namespace murmelo {
namespace {

// Installs a capturing callback and a level for one test, and restores the defaults after.
class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logging::shared().setLoggingCallback([this](const std::string& line) {
            // The threaded test starts its loggers while this callback is still installed, so
            // several threads can arrive here at once.
            std::lock_guard guard(mutex);
            lines.push_back(line);
        });
    }
    void TearDown() override {
        // The callback holds a pointer to the fixture, so it has to be removed before the fixture
        // is destroyed.
        Logging::shared().setLoggingCallback(std::nullopt);
        Logging::shared().setLogLevel(Logging::LogLevel::none);
    }
    std::vector<std::string> captured() {
        std::lock_guard guard(mutex);
        return lines;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Counts how often it is streamed. The count sits behind a pointer, so copies made on the way to
// the logger still add to the same number.
struct Renders {
    int* count;
};
std::ostream& operator<<(std::ostream& out, const Renders& r) {
    ++*r.count;
    return out << "rendered";
}

TEST_F(LoggingTest, LevelsFilterBeforeRendering) {
    int renders = 0;
    Logging::shared().setLogLevel(Logging::LogLevel::info);
    // Debug lies below the info level, so the line is dropped before its arguments are streamed
    // and the count stays 0.
    Logging::debug("d", Renders{&renders});
    Logging::info("a", "b");
    Logging::error("e", 1, 2.5, 16000.0, true);
    EXPECT_EQ(renders, 0);
    EXPECT_EQ(captured(), (std::vector<std::string>{"a b", "e 1 2.5 16000.0 true"}));

    Logging::shared().setLogLevel(Logging::LogLevel::none);
    Logging::error("dropped");
    EXPECT_EQ(captured().size(), 2u);

    // Calling log() on the instance skips the level check: the level is still none, yet the line
    // arrives.
    Logging::shared().log(Logging::LogType::debug, "unfiltered");
    EXPECT_EQ(captured().back(), "unfiltered");
}

TEST_F(LoggingTest, RendersListsAsQuotedItems) {
    Logging::shared().setLogLevel(Logging::LogLevel::debug);
    Logging::debug("Matched", std::vector<std::string>{"Mac14", "Mac15"});
    EXPECT_EQ(captured().back(), "Matched [\"Mac14\", \"Mac15\"]");
}

TEST(LogTextTest, NumbersReadInTheirShortestFormWithAFractionalDigit) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {log_text::describe(16000.0), "16000.0"},
        {log_text::describe(0.1f), "0.1"},
        {log_text::describe(2.5f), "2.5"},
        {log_text::describe(-3.0f), "-3.0"},
        {log_text::describe(1e300), "1e+300"},
        {log_text::describe(std::numeric_limits<float>::infinity()), "inf"},
        {log_text::describe(-std::numeric_limits<double>::infinity()), "-inf"},
        {log_text::describe(std::nan("")), "nan"},
        {log_text::describe(true), "true"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

TEST_F(LoggingTest, MemoryUsageLine) {
    Logging::shared().setLogLevel(Logging::LogLevel::debug);
    Logging::logMemoryUsage("Audio loaded");
    const std::string line = captured().back();
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(line.rfind("Audio loaded - Memory usage: ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 3), " MB");
    EXPECT_GT(Logging::memoryUsageMegabytes(), 0u);
}

TEST_F(LoggingTest, LevelAndCallbackMayChangeWhileOtherThreadsLog) {
    Logging::shared().setLogLevel(Logging::LogLevel::debug);
    std::atomic<bool> stop{false};
    std::atomic<int> received{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t) {
        loggers.emplace_back([&] {
            while (!stop) Logging::info("line");
        });
    }
    for (int i = 0; i < 2000; ++i) {
        Logging::shared().setLoggingCallback([&](const std::string&) { ++received; });
        // Both levels let info lines through, so the loggers keep producing whichever one is set.
        Logging::shared().setLogLevel(i % 2 ? Logging::LogLevel::info : Logging::LogLevel::debug);
    }
    // The last callback stays installed: every logger reaches it.
    while (received.load() < 100) std::this_thread::yield();
    stop = true;
    // The last callback refers to the local counter and stays installed until TearDown. Joining
    // first ensures that no logger calls it once the counter is gone.
    for (auto& t : loggers) t.join();
    EXPECT_GT(received.load(), 0);
}

TEST(LogLevelTest, OnlyRawValuesOneToFourAreLevels) {
    EXPECT_EQ(Logging::logLevelFromRawValue(4), Logging::LogLevel::none);
    EXPECT_EQ(Logging::logLevelFromRawValue(1), Logging::LogLevel::debug);
    for (int raw : {0, -1, 5}) EXPECT_EQ(Logging::logLevelFromRawValue(raw), std::nullopt) << raw;
}

TEST(FormatTimingLineTest, FixedWidthColumns) {
    // The first argument is in seconds and the last in milliseconds: 0.5 s is 500 ms, over 10 runs
    // 50 ms each, and 500 of 2000 ms is 25%.
    EXPECT_EQ(Logging::formatTimingLine(0.5, 10, 2000), "  500.00 ms /     10 runs (   50.00 ms/run) 25.00%");
    // With zero runs the average prints as 0.00 instead of dividing by zero; 12.3 of 500 ms gives
    // 2.46%.
    EXPECT_EQ(Logging::formatTimingLine(0.0123, 0, 500), "   12.30 ms /      0 runs (    0.00 ms/run)  2.46%");
}

TEST(DeviceInfoTest, ReadsTrimmedValues) {
    tandro::test::TempDir dir;
    tandro::test::writeFile(dir / "product_name", "ThinkPad X1 Carbon Gen 9\n");
    tandro::test::writeFile(dir / "cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core\n");
    EXPECT_EQ(readFirstLine(dir / "product_name"), "ThinkPad X1 Carbon Gen 9");
    EXPECT_EQ(readFirstLine(dir / "missing"), "");
    EXPECT_EQ(readCpuInfoField(dir / "cpuinfo", "model name"), "Intel(R) Core");
    EXPECT_EQ(readCpuInfoField(dir / "cpuinfo", "flags"), "");
    EXPECT_FALSE(currentHardwareModel().empty());
    // Equal addresses show that both calls return a reference to the same stored string.
    EXPECT_EQ(&currentHardwareModel(), &currentHardwareModel());
}

}  // namespace
}  // namespace murmelo
