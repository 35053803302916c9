#pragma once

#include <cstddef>

namespace murmelo {

// Two kinds of model work share the runtime's threads: urgent work, which a
// user waits on as it runs (a dictation's passes), and the rest (a meeting's
// transcription, which has minutes). Work that is not urgent yields to urgent
// work at its yield points (before every prediction, between the layers of the
// long ones): it waits there while any urgent scope is alive on another thread,
// and goes on as it was once none is left. Nothing about its results changes,
// only when it runs.
//
// Yield points sit where the yielding thread holds no lock, so urgent work
// never waits for a thread that waits for it.
class WorkPriority {
public:
    // While alive, this thread's work is urgent: it never yields, and other
    // threads' work yields to it. Scopes may nest.
    class Urgent {
    public:
        Urgent();
        ~Urgent();
        Urgent(const Urgent&) = delete;
        Urgent& operator=(const Urgent&) = delete;
    };

    // A yield point: when this thread's work is not urgent and urgent work is
    // alive on another thread, waits until none is left. Answers whether it waited.
    static bool yieldToUrgent();
    // Whether this thread is inside an Urgent scope.
    static bool isUrgent();
    // Threads inside an Urgent scope now.
    static std::size_t urgentThreads();
    // Threads waiting at a yield point now.
    static std::size_t yieldingThreads();
};

}  // namespace murmelo
