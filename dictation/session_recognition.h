#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace tandro {

// What the recognition of one dictation session has reported so far: the latest partial text,
// then its final text or its failure. The recognition's thread writes it as the results come,
// before they are handed to the main thread; the main thread reads it, and at quit waits on it,
// when the hand-over to the main thread no longer runs. Safe to use from any thread.
class SessionRecognition {
public:
    using Clock = std::chrono::steady_clock;

    // The reports of the recognition. After the final text or a failure, later reports change
    // nothing.
    void partial(const std::string& text);
    void final(const std::string& text);
    void failed();

    // The final text once it came; otherwise the latest partial text (empty when nothing was
    // heard).
    std::string words() const;
    // Whether the final text came (a failure is no final text).
    bool hasFinal() const;
    // Whether the recognition has ended: its final text or its failure came.
    bool ended() const;
    // Waits until the recognition has ended or `deadline` has passed; answers whether it ended.
    bool waitUntilEnded(Clock::time_point deadline) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string partial_;
    std::optional<std::string> final_;
    bool failed_ = false;
};

}  // namespace tandro
