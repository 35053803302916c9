/*
 * Reports the begin and end of named intervals to one process-wide sink. All signposters share
 * that sink and one id counter. beginInterval returns a state that the caller passes to
 * endInterval, which matches the two events by id and marks a repeated end.
 */
#include "engine/signposter.h"

namespace murmelo {

namespace {

constexpr const char* kSubsystem = "com.pellam.murmelo";

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

// Must be accessed with sinkMutex held, since the reference exposes the shared slot itself.
std::shared_ptr<const Signposter::Sink>& sinkSlot() {
    static std::shared_ptr<const Signposter::Sink> sink;
    return sink;
}

// Copies the pointer under the lock and releases it before the sink is called. A running sink
// therefore stays alive when it is replaced, and may itself call setSink without deadlock.
std::shared_ptr<const Signposter::Sink> currentSink() {
    std::lock_guard lock(sinkMutex());
    return sinkSlot();
}

std::atomic<std::uint64_t> nextId{1};

}  // namespace

Signposter::Signposter(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Signposter::setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    // An empty function clears the slot, which is what isEnabled tests.
    sinkSlot() = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
}

bool Signposter::isEnabled() { return currentSink() != nullptr; }

SignpostIntervalState Signposter::beginInterval(const std::string& name) const {
    SignpostIntervalState state;
    // Ids are drawn even without a sink, so an interval begun before one is installed can still be
    // ended with its own id.
    state.id_ = nextId.fetch_add(1);
    state.ended_ = std::make_shared<std::atomic<bool>>(false);
    if (auto sink = currentSink()) (*sink)(SignpostEvent{SignpostEvent::Kind::begin, subsystem_, category_, name, state.id_, {}});
    return state;
}

void Signposter::endInterval(const std::string& name, const SignpostIntervalState& state) const {
    // The exchange sets the flag and reads its old value in one step, so of two racing ends
    // exactly one sees false. It runs without a sink too, and a state with no flag counts as not
    // ended.
    const bool wasEnded = state.ended_ ? state.ended_->exchange(true) : false;
    if (auto sink = currentSink()) {
        (*sink)(SignpostEvent{SignpostEvent::Kind::end, subsystem_, category_, name, state.id_,
                              wasEnded ? "[Error] Interval already ended" : ""});
    }
}

// Built on the first call and shared from then on, as are the two below.
const Signposter& transcribeTaskSignposter() {
    static const Signposter signposter(kSubsystem, "TranscribeTask");
    return signposter;
}

const Signposter& featureExtractorSignposter() {
    static const Signposter signposter(kSubsystem, "FeatureExtractor");
    return signposter;
}

const Signposter& audioEncodingSignposter() {
    static const Signposter signposter(kSubsystem, "AudioEncoding");
    return signposter;
}

}  // namespace murmelo
