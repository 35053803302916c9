#pragma once

#include "platform/accessibility/accessible_element.h"
#include "platform/input_synthesis/running_application.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandro {

// The order in which the texts of dictation sessions are committed. Each session takes its place
// when it begins; its text (or the news that it has none) may come much later, after later
// sessions have begun and even ended - a recognition still running after its release, a polish
// on the network. A text is due once every session begun before it has given its own, so texts
// land in the order their sessions began, each into its own target. Plain logic, no devices.
class DictationCommitOrder {
public:
    struct Commit {
        std::int64_t session = 0;
        // Empty: the session has nothing to commit.
        std::string text;
        std::shared_ptr<AccessibleElement> element;
        std::optional<RunningApplication> app;
    };

    // Session `session` began: its text follows those of every session begun before it.
    void began(std::int64_t session);
    // Whether the session began and has not given its text yet.
    bool awaits(std::int64_t session) const;
    // Sessions that have begun and not given their text yet, earliest first.
    std::vector<std::int64_t> awaited() const;
    // The session's text: answers the commits due now, in order - this one and those of later
    // sessions that waited for it - leaving out sessions without text. Nothing is due while an
    // earlier session is still awaited. A session that is not awaited (it never began, or gave its
    // text already) changes nothing.
    std::vector<Commit> settle(Commit commit);

private:
    struct Entry {
        std::int64_t session = 0;
        bool settled = false;
        Commit commit;
    };

    std::deque<Entry> entries_;
};

}  // namespace tandro
