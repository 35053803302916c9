#include "platform/ml/work_priority.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace murmelo {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable cleared;
    std::atomic<std::size_t> urgent{0};    // threads inside an Urgent scope
    std::atomic<std::size_t> yielding{0};  // threads waiting at a yield point
};

Gate& gate() {
    // Lives for the whole process: threads may still pass it while statics are destroyed.
    static Gate* shared = new Gate;
    return *shared;
}

thread_local int urgentDepth = 0;

}  // namespace

WorkPriority::Urgent::Urgent() {
    if (urgentDepth++ == 0) gate().urgent.fetch_add(1);
}

WorkPriority::Urgent::~Urgent() {
    if (--urgentDepth != 0) return;
    Gate& g = gate();
    if (g.urgent.fetch_sub(1) == 1) {
        // Taken so that a thread between its check and its wait cannot miss the wake-up.
        std::lock_guard lock(g.mutex);
        g.cleared.notify_all();
    }
}

bool WorkPriority::yieldToUrgent() {
    Gate& g = gate();
    if (urgentDepth > 0 || g.urgent.load() == 0) return false;
    std::unique_lock lock(g.mutex);
    if (g.urgent.load() == 0) return false;
    g.yielding.fetch_add(1);
    g.cleared.wait(lock, [&] { return g.urgent.load() == 0; });
    g.yielding.fetch_sub(1);
    return true;
}

bool WorkPriority::isUrgent() { return urgentDepth > 0; }

std::size_t WorkPriority::urgentThreads() { return gate().urgent.load(); }

std::size_t WorkPriority::yieldingThreads() { return gate().yielding.load(); }

}  // namespace murmelo
