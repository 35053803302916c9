#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace murmelo {

// One profiling event of a signpost channel.
struct SignpostEvent {
    enum class Kind { begin, end };
    Kind kind;
    std::string subsystem;
    std::string category;
    std::string name;
    std::uint64_t id = 0;
    // Empty, or "[Error] Interval already ended" for a second end of one interval.
    std::string message;
};

// An open interval: its identifier and whether it has been ended. Copies share the ended flag.
class SignpostIntervalState {
public:
    std::uint64_t id() const { return id_; }
    bool isEnded() const { return ended_ && ended_->load(); }

private:
    friend class Signposter;
    std::uint64_t id_ = 0;
    std::shared_ptr<std::atomic<bool>> ended_;
};

// A channel of named profiling intervals (subsystem and category), written to the event sink
// installed for all channels. Without a sink, signposts are disabled: opening and closing an
// interval only make the identifier and the state. Safe to use from any thread.
class Signposter {
public:
    using Sink = std::function<void(const SignpostEvent&)>;

    Signposter(std::string subsystem, std::string category);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

    // Installs (or with an empty function removes) the process-wide sink.
    static void setSink(Sink sink);
    static bool isEnabled();

    // A new interval with a fresh identifier; a begin event when enabled. Never fails.
    SignpostIntervalState beginInterval(const std::string& name) const;
    // An end event when enabled; ending an interval twice marks the second end as an error.
    void endInterval(const std::string& name, const SignpostIntervalState& state) const;

private:
    std::string subsystem_;
    std::string category_;
};

// The engine's three channels under "com.pellam.murmelo", each made once on first use.
const Signposter& transcribeTaskSignposter();
const Signposter& featureExtractorSignposter();
const Signposter& audioEncodingSignposter();

// An interval open for the life of the object: begun at construction, ended at destruction,
// also when the stage ends by an exception.
class ScopedSignpostInterval {
public:
    ScopedSignpostInterval(std::string name, const Signposter& signposter)
        : name_(std::move(name)), signposter_(signposter), state_(signposter.beginInterval(name_)) {}
    ~ScopedSignpostInterval() { signposter_.endInterval(name_, state_); }
    ScopedSignpostInterval(const ScopedSignpostInterval&) = delete;
    ScopedSignpostInterval& operator=(const ScopedSignpostInterval&) = delete;

private:
    std::string name_;
    const Signposter& signposter_;
    SignpostIntervalState state_;
};

inline SignpostIntervalState beginSignpost(const std::string& name, const Signposter& signposter) {
    return signposter.beginInterval(name);
}
inline void endSignpost(const std::string& name, const SignpostIntervalState& state, const Signposter& signposter) {
    signposter.endInterval(name, state);
}

}  // namespace murmelo
