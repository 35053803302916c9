#pragma once

#include "core/scheduler.h"
#include "platform/http/http_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tandro {

// How an AnalyticsClient is set up.
struct AnalyticsClientConfig {
    // The analytics project's key. Without a key or an endpoint nothing is
    // queued or uploaded: events stay on this machine only as far as the id.
    std::string apiKey;
    // The upload address of the analytics service's HTTP API.
    std::string endpoint;
    // The queue, the device identity and the session survive restarts here;
    // empty: they last only as long as the process.
    std::filesystem::path storeFile;

    // An upload starts once this many events wait, and every flushInterval.
    std::size_t flushQueueSize = 30;
    std::chrono::milliseconds flushInterval{30'000};
    // A failed upload is tried again this many times before it waits for the
    // next regular upload; its events stay queued all the while.
    int flushMaxRetries = 6;
    // Events further apart than this belong to different sessions.
    std::chrono::milliseconds minTimeBetweenSessions{300'000};
    // Try one last upload when the client closes.
    bool flushEventsOnClose = true;
    // The most events in one upload.
    std::size_t maxEventsPerUpload = 1000;
    std::chrono::milliseconds uploadTimeout{30'000};
    std::chrono::milliseconds closeUploadTimeout{5'000};

    // Context added to every event.
    std::string appVersion;
    std::string osName = "Linux";
    std::string osVersion;
};

// Our client for the analytics service's HTTP API: events are queued on disk and
// uploaded in batches as one JSON object {"api_key", "events": [...]}; each event
// carries the user id, the device id, the session and the time. User-property
// changes are "$identify" events with one of the operations "$set", "$setOnce"
// and "$add". Sessions start with a "session_start" event; a session that has
// been idle for longer than minTimeBetweenSessions ends with "session_end".
//
// Every call returns at once and may come from any thread: uploads and disk
// writes run as tasks of the scheduler.
class AnalyticsClient {
public:
    enum class Operation { set, setOnce, add };

    // `uploadAllowed` is asked before every upload; answering false keeps the
    // queue for later.
    AnalyticsClient(AnalyticsClientConfig config, HttpClient& http, std::shared_ptr<Scheduler> scheduler,
                    std::function<bool()> uploadAllowed = {});
    // Closes the client.
    ~AnalyticsClient();
    AnalyticsClient(const AnalyticsClient&) = delete;
    AnalyticsClient& operator=(const AnalyticsClient&) = delete;

    // Queues an event; `properties`, when given, must be a JSON object.
    void track(const std::string& eventType, std::optional<nlohmann::json> properties = std::nullopt);
    // Queues a change of one user property.
    void identify(Operation operation, const std::string& property, nlohmann::json value);
    // The user id carried by events from now on.
    void setUserId(const std::string& userId);

    std::string userId() const;
    std::string deviceId() const;
    // The current session's id (its start in milliseconds since 1970), -1 before the first event.
    std::int64_t sessionId() const;
    std::size_t queuedEventCount() const;
    bool uploadsConfigured() const;

    // Starts an upload now (on the scheduler).
    void flush();
    // Stops taking events, tries one last upload when configured so, and writes
    // the queue to disk. Blocks the caller for at most closeUploadTimeout.
    void close();

    class State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tandro
