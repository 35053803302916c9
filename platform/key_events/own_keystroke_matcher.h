#pragma once

#include <chrono>
#include <deque>
#include <vector>

namespace tandro {

// One key change this process posted as synthetic input: an X keycode, pressed or released.
struct PostedKey {
    int keycode = 0;
    bool press = true;

    bool operator==(const PostedKey&) const = default;
};

// Tells this process's own synthetic keys (a paste's Ctrl+V or Shift+Insert) from the user's by
// what they are rather than by when they come: every key change posted is expected once, and a
// key event that equals an expected change (same keycode, same direction) takes the earliest such
// one and is this process's own. Keys arrive in the order they were posted, however late a busy
// machine delivers them; an expected change that has not arrived within `arrivalBound` is given up,
// so a key that was never delivered cannot make a later key of the user's look like one of ours.
// Whether a key can be ours at all (its source device) is the caller's question. Plain logic.
class OwnKeystrokeMatcher {
public:
    using Clock = std::chrono::steady_clock;
    // Far longer than any machine holds back posted keys, short enough that a lost one is not
    // waited for all session.
    static constexpr std::chrono::seconds arrivalBound{60};

    // `keys` were posted at `now`, in this order.
    void expect(const std::vector<PostedKey>& keys, Clock::time_point now);
    // Whether the key change seen at `now` is one of the expected ones; that one is taken.
    bool take(const PostedKey& key, Clock::time_point now);

private:
    void dropExpired(Clock::time_point now);

    struct Expected {
        PostedKey key;
        Clock::time_point postedAt;
    };
    std::deque<Expected> expected_;
};

}  // namespace tandro
