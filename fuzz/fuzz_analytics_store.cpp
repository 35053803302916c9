// The analytics client's event store (queue, device identity and session, kept
// across restarts): any bytes load, and the client then tracks, uploads and
// writes its store again without a fault.
#include "account/analytics_client.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Takes every upload without a network.
class AcceptingHttpClient : public tandro::HttpClient {
public:
    tandro::HttpResponse send(const tandro::HttpRequest&) override {
        tandro::HttpResponse response;
        response.status = 200;
        return response;
    }
};

// Runs deferred work when asked, at a fixed time, on the fuzzer's thread.
class QueueScheduler : public tandro::Scheduler {
public:
    Clock::time_point now() const override { return Clock::time_point(std::chrono::hours(24 * 365 * 50)); }
    void after(std::chrono::milliseconds, std::function<void()> task) override { tasks_.push_back(std::move(task)); }
    // Runs what is queued, and what that queues, up to a bound (the periodic
    // upload queues itself again for ever).
    void runSome() {
        for (int i = 0; i < 16 && !tasks_.empty(); ++i) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            task();
        }
    }

private:
    std::deque<std::function<void()>> tasks_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path folder = fs::temp_directory_path() / ("tandro-fuzz-analytics-" + std::to_string(getpid()));
    static AcceptingHttpClient http;
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path store = folder / "analytics.json";
    std::ofstream(store, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    tandro::AnalyticsClientConfig config;
    config.apiKey = "key";
    config.endpoint = "http://127.0.0.1/upload";
    config.storeFile = store;
    config.flushQueueSize = 2;
    auto scheduler = std::make_shared<QueueScheduler>();
    {
        tandro::AnalyticsClient client(config, http, scheduler);
        client.deviceId();
        client.sessionId();
        client.track("fuzz_event", nlohmann::json{{"n", 1}});
        client.identify(tandro::AnalyticsClient::Operation::add, "count", 1);
        client.setUserId("user");
        scheduler->runSome();
        client.flush();
        scheduler->runSome();
    }
    scheduler->runSome();
    return 0;
}
