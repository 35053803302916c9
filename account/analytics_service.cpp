/*
 * Turns things that happen in the application into named events and user-property changes for the
 * analytics client, and posts two counters to the backend. The privacy switch is read from the
 * user defaults at each call, so a change takes effect at once, and the shared instance has its
 * client ask the same switch again before uploading. The analytics user id is made once, stored in
 * the defaults and handed to the client when the application opens, whatever the switch says.
 * Closing the service closes the client.
 */
#include "account/analytics_service.h"

#include "account/backend_root.h"
#include "core/stored_date_format.h"
#include "core/thread_scheduler.h"
#include "platform/system_info/system_info.h"

#include <QCoreApplication>
#include <QUrlQuery>
#include <QUuid>

#include <cstdlib>
#include <stdexcept>

namespace tandro {

namespace {

// These names address values already stored in the user defaults; with a changed name, the earlier
// switch, id or date would no longer be found.
constexpr const char* kEnabledKey = "analyticsEnabled";
constexpr const char* kUserIdKey = "analyticsUserId";
constexpr const char* kSignupDateKey = "analyticsSignupDate";

// A variable that is set but empty counts as unset and gives the built-in address.
std::string analyticsEndpoint() {
    if (const char* override = std::getenv("TANDRO_ANALYTICS_ENDPOINT"); override != nullptr && *override != '\0') {
        return override;
    }
    return TANDRO_ANALYTICS_ENDPOINT_DEFAULT;
}

// Empty without an application object; both users of the value have a fallback for that.
std::string applicationVersion() {
    if (QCoreApplication::instance() == nullptr) return {};
    return QCoreApplication::applicationVersion().toStdString();
}

}  // namespace

// defaults and http are dereferenced here and kept as references, so both must be non-null and
// outlive the service.
AnalyticsService::AnalyticsService(Dependencies dependencies)
    : defaults_(*dependencies.defaults),
      client_(std::move(dependencies.client)),
      backendBase_(std::move(dependencies.backendBase)),
      http_(*dependencies.http),
      now_(std::move(dependencies.now)),
      appVersion_(std::move(dependencies.appVersion)) {
    if (!client_) throw std::invalid_argument("AnalyticsService needs an analytics client");
}

AnalyticsService::~AnalyticsService() { close(); }

AnalyticsService& AnalyticsService::shared() {
    // The function-local static is built once, even when several threads ask first, and its
    // destructor closes the client at exit.
    static AnalyticsService service([] {
        UserDefaults& defaults = UserDefaults::standard();
        AnalyticsClientConfig config;
        config.apiKey = TANDRO_ANALYTICS_API_KEY;
        config.endpoint = analyticsEndpoint();
        // Without a folder of the user's own the queue stays in memory.
        if (const auto folder = applicationSupportDirectory()) {
            config.storeFile = *folder / "Tandro" / "analytics" / "events.json";
        }
        std::string version = applicationVersion();
        config.appVersion = version.empty() ? std::string(TANDRO_APP_VERSION) : version;
        config.osVersion = operatingSystemVersion();
        auto client = std::make_shared<AnalyticsClient>(
            config, HttpClient::shared(), std::make_shared<ThreadScheduler>(),
            [&defaults] { return defaults.boolValue(kEnabledKey).value_or(false); });
        Dependencies dependencies;
        dependencies.defaults = &defaults;
        dependencies.client = std::move(client);
        dependencies.backendBase = backendRoot();
        dependencies.http = &HttpClient::shared();
        // Passed as a function, so the version is looked up at each app-open report and not fixed
        // when the service is made.
        dependencies.appVersion = applicationVersion;
        return dependencies;
    }());
    return service;
}

// A missing value counts as off.
bool AnalyticsService::isEnabled() const { return defaults_.boolValue(kEnabledKey).value_or(false); }

void AnalyticsService::close() { client_->close(); }

void AnalyticsService::trackClick(const std::string& page, const std::string& element) {
    if (!isEnabled()) return;
    client_->track("click-" + page + "-" + element);
}

void AnalyticsService::trackPageView(const std::string& name) {
    if (!isEnabled()) return;
    client_->track("page-" + name);
}

// Null, an array or an empty object leads to an event without properties, not to an error.
void AnalyticsService::track(const std::string& name, const nlohmann::json& properties) {
    if (!isEnabled()) return;
    if (properties.is_object() && !properties.empty()) {
        client_->track("event-" + name, properties);
    } else {
        client_->track("event-" + name);
    }
}

// The id is handed over before the switch is checked, so events carry it even when the switch is
// turned on later in the same run. It also has to precede the first identify, since an event takes
// the user id at the moment it is queued.
void AnalyticsService::trackAppOpen() {
    std::string id = userId();
    client_->setUserId(id);
    if (!isEnabled()) return;
    client_->identify(AnalyticsClient::Operation::add, "app_opens", 1);
    setLastActiveDate();
    std::string version = appVersion_ ? appVersion_() : std::string();
    postToBackend("/api/track/app-open",
                  {{"deviceId", id}, {"appVersion", version.empty() ? std::string("1.0.0") : version}});
}

void AnalyticsService::trackRecordingCompleted(std::int64_t durationSeconds, std::int64_t wordCount) {
    if (!isEnabled()) return;
    track("recording_done", {{"duration_seconds", durationSeconds}, {"word_count", wordCount}});
    client_->identify(AnalyticsClient::Operation::add, "count_of_recordings", 1);
    postToBackend("/api/track/recording-complete",
                  {{"deviceId", defaults_.stringValue(kUserIdKey).value_or(std::string())}});
}

// The outer loop over the names fixes the order: "?utm_medium=mail&x=1&utm_source=news" gives
// "utm_source=news&utm_medium=mail". Values are decoded and not encoded again, so the result is
// plain text and not a query to be parsed back.
std::string AnalyticsService::campaignText(const QUrl& url) {
    if (!url.isValid() || !url.hasQuery()) return {};
    QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    std::string text;
    for (const char* name : {"utm_source", "utm_medium", "utm_campaign", "utm_content", "utm_term"}) {
        const QString key = QString::fromLatin1(name);
        for (const auto& item : items) {
            if (item.first != key) continue;
            // Only the first item of a name counts, even when it has no value.
            if (!item.second.isEmpty()) {
                if (!text.empty()) text += "&";
                text += std::string(name) + "=" + item.second.toStdString();
            }
            break;
        }
    }
    return text;
}

void AnalyticsService::captureUTM(const QUrl& url) {
    if (!isEnabled()) return;
    std::string text = campaignText(url);
    if (text.empty()) return;
    client_->identify(AnalyticsClient::Operation::set, "source_utm", text);
}

// The lock covers both the lookup and the store, so two threads on first use cannot make different
// ids. The signup date is written only together with a new id.
std::string AnalyticsService::userId() {
    std::lock_guard lock(userIdMutex_);
    if (auto stored = defaults_.stringValue(kUserIdKey)) return *stored;
    std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    defaults_.setString(kUserIdKey, id);
    defaults_.setString(kSignupDateKey, stored_date_format::internetDateTimeUTC(now_()).toStdString());
    return id;
}

// Does not check the switch itself; the caller has to.
void AnalyticsService::setLastActiveDate() {
    client_->identify(AnalyticsClient::Operation::set, "last_active_date",
                      stored_date_format::internetDateTimeUTC(now_()).toStdString());
}

void AnalyticsService::postToBackend(const std::string& path, const nlohmann::json& body) {
    if (!isEnabled()) return;
    std::string bytes;
    try {
        // dump() throws when a string is not valid UTF-8.
        bytes = body.dump();
    } catch (const std::exception&) {
        return;  // not representable as JSON (invalid UTF-8): dropped
    }
    HttpRequest request = HttpRequest::post(backendBase_ + path, {{"content-type", "application/json"}},
                                            std::move(bytes), std::chrono::seconds(10));
    // The answer is not looked at; none longer than an acknowledgement is read.
    request.maxBodyBytes = HttpClient::kMaxAcknowledgementBytes;
    request.deadline = request.timeout;  // also for an answer that trickles in
    http_.post(std::move(request));
}

}  // namespace tandro
