#pragma once

#include "account/analytics_client.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tandro {

// The one channel through which the application reports its usage: named usage
// events, the four user properties, campaign attribution and the two backend
// counters.
//
// Nothing leaves the machine unless the privacy switch "analyticsEnabled" is on
// (it is off when missing): while it is off, events and user-property updates
// are not queued, queued events are not uploaded and the backend counters are
// not posted. The analytics user id is kept either way, since feedback and
// onboarding read it. Every call returns at once, never fails towards the
// caller, and may come from any thread.
class AnalyticsService {
public:
    using Clock = std::chrono::system_clock;

    struct Dependencies {
        UserDefaults* defaults = nullptr;
        std::shared_ptr<AnalyticsClient> client;
        // The backend root (scheme and host, no trailing slash).
        std::string backendBase;
        HttpClient* http = nullptr;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        // The application's short version string; empty means unknown.
        std::function<std::string()> appVersion;
    };

    explicit AnalyticsService(Dependencies dependencies);
    ~AnalyticsService();
    AnalyticsService(const AnalyticsService&) = delete;
    AnalyticsService& operator=(const AnalyticsService&) = delete;

    // The application's instance, made on first use with the standard user
    // defaults, the backend root and the analytics build settings.
    static AnalyticsService& shared();

    // "click-" + page + "-" + element, without properties.
    void trackClick(const std::string& page, const std::string& element);
    // "page-" + name, without properties.
    void trackPageView(const std::string& name);
    // "event-" + name; the properties (a JSON object) go with the event only when
    // there are any.
    void track(const std::string& name, const nlohmann::json& properties = nlohmann::json::object());
    // Once per launch, before any window: identity, "app_opens", "last_active_date"
    // and the backend's app-open counter.
    void trackAppOpen();
    // Once per stopped recording.
    void trackRecordingCompleted(std::int64_t durationSeconds, std::int64_t wordCount);
    // Records the campaign parameters of a URL that opened the application.
    void captureUTM(const QUrl& url);
    // The analytics user id, made and stored on first use.
    std::string userId();

    // Whether "analyticsEnabled" is on now.
    bool isEnabled() const;
    // Uploads what is queued and stops the client; call when the application quits.
    void close();

    AnalyticsClient& client() { return *client_; }
    const std::string& backendBase() const { return backendBase_; }

    // The campaign text of a URL: "utm_source=...&utm_medium=..." in fixed order;
    // empty when it carries none.
    static std::string campaignText(const QUrl& url);

private:
    void setLastActiveDate();
    void postToBackend(const std::string& path, const nlohmann::json& body);

    UserDefaults& defaults_;
    std::shared_ptr<AnalyticsClient> client_;
    const std::string backendBase_;
    HttpClient& http_;
    std::function<Clock::time_point()> now_;
    std::function<std::string()> appVersion_;
    std::mutex userIdMutex_;
};

}  // namespace tandro
