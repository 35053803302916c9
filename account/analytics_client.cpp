/*
 * Queues usage events in memory, mirrors the queue to a store file and uploads it in batches over
 * HTTP. The public client only forwards to a shared State, which its scheduled tasks hold weakly.
 * Tracking appends an event and schedules a disk write, plus an upload once enough events wait; an
 * upload copies the oldest events, sends them without holding the lock and erases them once they
 * are accepted or rejected for good. One mutex guards the queue, session and scheduling flags, a
 * second one the file. Construction must finish before start, and close runs a final upload before
 * the final write.
 */
#include "account/analytics_client.h"

#include "core/json_integer.h"
#include "platform/console/console_log.h"
#include "platform/files/atomic_file.h"
#include "platform/files/bounded_json.h"
#include "platform/files/unreadable_file.h"
#include "platform/files/user_folders.h"

#include <QUuid>

#include <algorithm>
#include <limits>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

namespace tandro {

namespace {

constexpr const char* kTag = "Analytics";

// The queue holds events that wait for an upload; even a long time offline
// keeps it far below this, and a longer store file is not read.
constexpr std::size_t kMaxStoreBytes = 64 * 1024 * 1024;

std::int64_t millisecondsSince1970(Scheduler::Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::string newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

const char* operationKey(AnalyticsClient::Operation operation) {
    switch (operation) {
        case AnalyticsClient::Operation::set: return "$set";
        case AnalyticsClient::Operation::setOnce: return "$setOnce";
        case AnalyticsClient::Operation::add: return "$add";
    }
    // Reached only for a value outside the enumerators; the switch itself covers all three.
    return "$set";
}

// Statuses after which sending the same batch again cannot succeed.
bool isPermanentRejection(int status) {
    // 408 and 429 ask for a later attempt, and 413 is answered with smaller batches in upload. So
    // 400 gives true, while 429, 500 and the 0 that stands for "no answer" give false and lead to
    // a retry.
    return status >= 400 && status < 500 && status != 408 && status != 429 && status != 413;
}

}  // namespace

// Methods ending in Locked expect the caller to hold mutex_ and must not take it again, since
// std::mutex is not recursive. They call the scheduler while holding it, so the scheduler must not
// run a task inside after(): the tasks take the same mutex.
class AnalyticsClient::State : public std::enable_shared_from_this<AnalyticsClient::State> {
public:
    State(AnalyticsClientConfig config, HttpClient& http, std::shared_ptr<Scheduler> scheduler,
          std::function<bool()> uploadAllowed)
        : config_(std::move(config)),
          http_(http),
          scheduler_(std::move(scheduler)),
          uploadAllowed_(std::move(uploadAllowed)),
          batchLimit_(std::max<std::size_t>(1, config_.maxEventsPerUpload)) {
        load();
    }

    // Separate from the constructor because weak_from_this() stays empty until a shared_ptr owns
    // the object. Tasks scheduled during construction would find no state and do nothing.
    void start() {
        std::lock_guard lock(mutex_);
        if (storeNeedsWrite_) schedulePersistLocked();
        scheduleTick();
    }

    bool configured() const { return !config_.apiKey.empty() && !config_.endpoint.empty(); }

    // One call can queue up to three events: the end of the old session, the start of the new one
    // and the event itself. Without a key or endpoint, or after close, it leaves the queue and the
    // session untouched.
    void track(const std::string& eventType, std::optional<nlohmann::json> properties,
               std::optional<nlohmann::json> userProperties) {
        if (!configured()) return;
        std::lock_guard lock(mutex_);
        if (closed_) return;
        auto now = millisecondsSince1970(scheduler_->now());
        // Compared without subtracting the stored time, which may be any value.
        if (sessionId_ < 0 || lastEventTime_ < now - config_.minTimeBetweenSessions.count()) {
            // Appended before sessionId_ changes, so it still carries the old session's id, and
            // stamped with that session's last activity rather than the present time.
            if (sessionId_ >= 0) appendLocked("session_end", lastEventTime_, std::nullopt, std::nullopt);
            sessionId_ = now;
            appendLocked("session_start", now, std::nullopt, std::nullopt);
        }
        lastEventTime_ = now;
        appendLocked(eventType, now, std::move(properties), std::move(userProperties));
        if (events_.size() >= config_.flushQueueSize) scheduleUploadLocked(std::chrono::milliseconds(0));
        schedulePersistLocked();
    }

    // Affects events appended from here on; those already queued keep the id they were given. An
    // unchanged id costs no disk write.
    void setUserId(const std::string& userId) {
        std::lock_guard lock(mutex_);
        if (userId_ == userId) return;
        userId_ = userId;
        schedulePersistLocked();
    }

    std::string userId() const {
        std::lock_guard lock(mutex_);
        return userId_;
    }
    std::string deviceId() const {
        std::lock_guard lock(mutex_);
        return deviceId_;
    }
    std::int64_t sessionId() const {
        std::lock_guard lock(mutex_);
        return sessionId_;
    }
    std::size_t queued() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

    // Folds into an upload that is already scheduled, which keeps its own delay.
    void flush() {
        std::lock_guard lock(mutex_);
        scheduleUploadLocked(std::chrono::milliseconds(0));
    }

    // A second call returns at once, so the destructor may follow an explicit close. closed_ is
    // set first, so that no event arrives after the last batch is chosen. The lock is released
    // before upload and persist, which take it themselves; persist comes last to record what the
    // upload left in the queue.
    void close() {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
        }
        if (config_.flushEventsOnClose) upload(config_.closeUploadTimeout);
        persist();
    }

private:
    void appendLocked(const std::string& eventType, std::int64_t time, std::optional<nlohmann::json> properties,
                      std::optional<nlohmann::json> userProperties) {
        // Reads sessionId_ and userId_ as they are now, so callers must update them first. The
        // insert_id is made once and kept with the queued event, so a repeated upload of the event
        // carries the same one.
        nlohmann::json event = {
            {"event_type", eventType},
            {"device_id", deviceId_},
            {"time", time},
            {"session_id", sessionId_},
            {"event_id", nextEventId_},
            {"insert_id", newUuid()},
            {"platform", "Linux"},
            {"os_name", config_.osName},
            {"os_version", config_.osVersion},
            {"app_version", config_.appVersion},
            {"library", "tandro-analytics/1.0"},
        };
        // The counter comes from the store file: it starts again at 1 rather
        // than going past the largest value.
        nextEventId_ = nextEventId_ < std::numeric_limits<std::int64_t>::max() ? nextEventId_ + 1 : 1;
        if (!userId_.empty()) event["user_id"] = userId_;
        if (properties) event["event_properties"] = std::move(*properties);
        if (userProperties) event["user_properties"] = std::move(*userProperties);
        events_.push_back(std::move(event));
    }

    // --- scheduled work; each task holds the state weakly, so a closed and
    // --- destroyed client leaves only harmless no-ops behind.

    template <typename Work>
    void schedule(std::chrono::milliseconds delay, Work work) {
        std::weak_ptr<State> weak = weak_from_this();
        // The locked pointer keeps the state alive until the work is done, even when the client is
        // destroyed meanwhile. The work gets the state as an argument and must not capture a plain
        // this.
        scheduler_->after(delay, [weak, work]() {
            if (auto self = weak.lock()) work(*self);
        });
    }

    // Each run schedules the next, so one chain of ticks exists per client, and it ends at the
    // first tick after close.
    void scheduleTick() {
        schedule(config_.flushInterval, [](State& self) {
            {
                std::lock_guard lock(self.mutex_);
                if (self.closed_) return;
                // A pending retry owns the next attempt.
                if (!self.retryScheduled_) self.scheduleUploadLocked(std::chrono::milliseconds(0));
            }
            self.scheduleTick();
        });
    }

    // At most one upload is scheduled at a time. The first request sets the delay and later ones
    // are ignored, so a full queue does not cut short the wait before a retry.
    void scheduleUploadLocked(std::chrono::milliseconds delay) {
        if (uploadScheduled_ || closed_) return;
        uploadScheduled_ = true;
        schedule(delay, [](State& self) {
            {
                std::lock_guard lock(self.mutex_);
                // Both flags are cleared before the upload begins. If they were still set, upload
                // could not schedule its own retry or follow-up batch.
                self.uploadScheduled_ = false;
                self.retryScheduled_ = false;
            }
            self.upload(self.config_.uploadTimeout);
        });
    }

    // A burst of changes shares one write. The flag is cleared before the snapshot is taken, so a
    // change made during the write schedules another. There is no check of closed_, so an upload
    // that ends after close can still ask for a write.
    void schedulePersistLocked() {
        if (persistScheduled_) return;
        persistScheduled_ = true;
        schedule(std::chrono::milliseconds(0), [](State& self) {
            {
                std::lock_guard lock(self.mutex_);
                self.persistScheduled_ = false;
            }
            self.persist();
        });
    }

    // One upload of the oldest queued events, run on the scheduler (or by close).
    void upload(std::chrono::milliseconds timeout) {
        // The lock is released while sending, so track can go on appending at the back.
        // uploadInFlight_ keeps a second upload out, and nothing else removes events, so the first
        // count entries are still this batch when they are erased below.
        nlohmann::json batch = nlohmann::json::array();
        std::size_t count = 0;
        {
            std::lock_guard lock(mutex_);
            if (uploadInFlight_ || events_.empty() || !configured()) return;
            // Asked with mutex_ held, so the callback must not call back into this client. An
            // empty function means uploads are allowed.
            if (uploadAllowed_ && !uploadAllowed_()) return;
            count = std::min(events_.size(), batchLimit_);
            for (std::size_t i = 0; i < count; ++i) batch.push_back(events_[i]);
            uploadInFlight_ = true;
        }

        nlohmann::json body = {{"api_key", config_.apiKey}, {"events", std::move(batch)}};
        HttpRequest request = HttpRequest::post(
            config_.endpoint, {{"Content-Type", "application/json"}, {"Accept", "*/*"}}, body.dump(), timeout);
        // Only the status counts; an answer longer than any acknowledgement is not read.
        request.maxBodyBytes = HttpClient::kMaxAcknowledgementBytes;
        // The whole upload, also an answer that trickles in: a close waits for no longer.
        request.deadline = timeout;
        // Stays 0 when send throws, which matches none of the status cases below and so ends in
        // the retry branch.
        int status = 0;
        std::string failure;
        try {
            status = http_.send(request).status;
        } catch (const std::exception& error) {
            failure = error.what();
        }

        std::lock_guard lock(mutex_);
        uploadInFlight_ = false;
        // Events queued during the send stay. A backlog drains without waiting for the next tick:
        // with 2500 events, a limit of 1000 and a threshold of 30, batches of 1000, 1000 and 500
        // follow one another.
        if (status >= 200 && status < 300) {
            events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
            retries_ = 0;
            schedulePersistLocked();
            if (events_.size() >= config_.flushQueueSize) scheduleUploadLocked(std::chrono::milliseconds(0));
            return;
        }
        // Halves the batch that was really sent, not the limit: 30 events under a limit of 1000
        // lead to a limit of 15. This does not use up a retry.
        if (status == 413 && count > 1) {
            // Too large for the service: send smaller batches.
            batchLimit_ = std::max<std::size_t>(1, count / 2);
            scheduleUploadLocked(std::chrono::milliseconds(0));
            return;
        }
        // A 413 gets here only for a single event, which cannot be split further. Left in place,
        // it would block the head of the queue for all later events.
        if (isPermanentRejection(status) || status == 413) {
            consoleLog(kTag, "the analytics service rejected " + std::to_string(count) + " events with HTTP " +
                                 std::to_string(status) + "; they are dropped");
            events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count));
            retries_ = 0;
            schedulePersistLocked();
            return;
        }
        // No retry after close; the events stay queued for the store file.
        if (closed_) return;
        // With 6 retries the waits are 1, 2, 4, 8, 16 and 32 s, so a batch is sent up to seven
        // times. The shift is capped at 10, which limits a wait to 1024 s whatever the configured
        // count.
        if (retries_ < config_.flushMaxRetries) {
            ++retries_;
            retryScheduled_ = true;
            // 1 s, 2 s, 4 s ... between attempts.
            scheduleUploadLocked(std::chrono::milliseconds(1000LL << std::min(retries_ - 1, 10)));
            return;
        }
        // The next regular upload gets its full number of retries again.
        retries_ = 0;
        consoleLog(kTag, "upload failed after " + std::to_string(config_.flushMaxRetries) + " retries (" +
                             (failure.empty() ? "HTTP " + std::to_string(status) : failure) +
                             "); the events wait for the next upload");
    }

    void load() {
        if (config_.storeFile.empty()) return;
        std::error_code ignored;
        // symlink_status does not follow a link, so a link whose target is gone still counts as
        // present and goes on to the read.
        if (!std::filesystem::exists(std::filesystem::symlink_status(config_.storeFile, ignored))) return;
        try {
            // Too long or nested too deeply counts as damaged.
            nlohmann::json stored = readBoundedJsonFile(config_.storeFile, kMaxStoreBytes);
            // value() throws when the document is not an object or the member is not a string,
            // which sends the whole file to the handler below.
            deviceId_ = stored.value("deviceId", std::string());
            userId_ = stored.value("userId", std::string());
            // A number of another kind or out of range counts as missing.
            sessionId_ = integerMember(stored, "sessionId").value_or(-1);
            lastEventTime_ = integerMember(stored, "lastEventTime").value_or(-1);
            nextEventId_ = integerMember(stored, "nextEventId").value_or(1);
            if (stored.contains("events") && stored["events"].is_array()) {
                for (auto& event : stored["events"]) events_.push_back(std::move(event));
            }
        } catch (const std::exception& error) {
            // The file is not replaced unseen: it is kept aside before the next write.
            keepStoreAside_ = true;
            consoleLog(kTag, std::string("the event store could not be read, starting afresh: ") + error.what());
        }
        if (deviceId_.empty()) {
            deviceId_ = newUuid();
            storeNeedsWrite_ = true;
        }
    }

    // Only the snapshot needs mutex_. The disk work runs after its release, so track and the
    // getters do not wait for the disk.
    void persist() {
        std::string bytes;
        {
            std::lock_guard lock(mutex_);
            nlohmann::json stored = {
                {"deviceId", deviceId_},         {"userId", userId_},
                {"sessionId", sessionId_},       {"lastEventTime", lastEventTime_},
                {"nextEventId", nextEventId_},   {"events", nlohmann::json(events_)},
            };
            bytes = stored.dump();
        }
        if (config_.storeFile.empty()) return;
        // Keeps a scheduled write and the one from close from touching the file together.
        std::lock_guard writing(writeMutex_);
        try {
            if (const auto error = createPrivateFolders(config_.storeFile.parent_path())) {
                throw std::system_error(error, "cannot create " + config_.storeFile.parent_path().string());
            }
            // The flag is cleared only once the old file has been dealt with; if that throws, the
            // next write tries again before replacing anything.
            if (keepStoreAside_) {
                // Throws when the file cannot be kept: it is then not replaced either.
                if (const auto kept = keepUnreadableFileAside(config_.storeFile)) {
                    consoleLog(kTag, "kept the unreadable event store as " + kept->string());
                }
                keepStoreAside_ = false;
            }
            writeFileAtomically(config_.storeFile, bytes);
        } catch (const std::exception& error) {
            // The state is still in memory, and each write holds all of it, so a later successful
            // write makes up for this one.
            consoleLog(kTag, std::string("the event store could not be written: ") + error.what());
        }
    }

    const AnalyticsClientConfig config_;
    // Not owned: it must outlive this state, including an upload that is still running.
    HttpClient& http_;
    std::shared_ptr<Scheduler> scheduler_;
    std::function<bool()> uploadAllowed_;

    // Guards the queue, ids, session and flags below. It is never held together with writeMutex_,
    // so the two need no locking order.
    mutable std::mutex mutex_;
    std::mutex writeMutex_;
    // Oldest first: appended at the back, uploaded and erased from the front.
    std::vector<nlohmann::json> events_;
    std::string deviceId_;
    std::string userId_;
    std::int64_t sessionId_ = -1;
    std::int64_t lastEventTime_ = -1;
    std::int64_t nextEventId_ = 1;
    // Starts at the configured maximum and only shrinks while the client lives; never below 1.
    std::size_t batchLimit_;
    int retries_ = 0;
    bool uploadInFlight_ = false;
    bool uploadScheduled_ = false;
    // Set while the scheduled upload is a delayed retry, so the regular tick stands aside.
    bool retryScheduled_ = false;
    bool persistScheduled_ = false;
    bool closed_ = false;
    bool storeNeedsWrite_ = false;
    // The store file could not be read; guarded by writeMutex_ after load.
    bool keepStoreAside_ = false;
};

AnalyticsClient::AnalyticsClient(AnalyticsClientConfig config, HttpClient& http, std::shared_ptr<Scheduler> scheduler,
                                 std::function<bool()> uploadAllowed)
    : state_(std::make_shared<State>(std::move(config), http, std::move(scheduler), std::move(uploadAllowed))) {
    state_->start();
}

AnalyticsClient::~AnalyticsClient() { state_->close(); }

void AnalyticsClient::track(const std::string& eventType, std::optional<nlohmann::json> properties) {
    state_->track(eventType, std::move(properties), std::nullopt);
}

// The doubled braces make each level a JSON object instead of an array: add, "app_opens" and 1
// give {"$add": {"app_opens": 1}}.
void AnalyticsClient::identify(Operation operation, const std::string& property, nlohmann::json value) {
    nlohmann::json userProperties = {{operationKey(operation), {{property, std::move(value)}}}};
    state_->track("$identify", std::nullopt, std::move(userProperties));
}

void AnalyticsClient::setUserId(const std::string& userId) { state_->setUserId(userId); }
std::string AnalyticsClient::userId() const { return state_->userId(); }
std::string AnalyticsClient::deviceId() const { return state_->deviceId(); }
std::int64_t AnalyticsClient::sessionId() const { return state_->sessionId(); }
std::size_t AnalyticsClient::queuedEventCount() const { return state_->queued(); }
bool AnalyticsClient::uploadsConfigured() const { return state_->configured(); }
void AnalyticsClient::flush() { state_->flush(); }
void AnalyticsClient::close() { state_->close(); }

}  // namespace tandro
