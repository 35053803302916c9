/*
 * Checks that callers who ask for a load while one is running wait for it and share its outcome,
 * instead of loading again. For each kind of outcome, one thread starts a load that is held open,
 * two more join it, and the load is then released. The outcomes are compared by exception type and
 * text, and the exception objects by address. Finally a new call shows that a finished load,
 * failed or not, is not reused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "engine/support/load_models_coordinator.h"
#include "engine/support/pellam_core_error.h"

namespace murmelo {
namespace {

// A failure type the coordinator does not know.
struct HostFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What one caller saw: "ok", or the type and text of what it caught.
struct Seen {
    std::string outcome;
    std::exception_ptr failure;  // kept, so that each caller's exception object stays alive
};

// Rethrowing is the way to look inside an exception_ptr, which must not be null here. Because
// std::exception is polymorphic, typeid gives the thrown type and not the base type.
std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    }
}

// Catching by reference gives the address of the exception object itself. The address is good for
// comparison only while the exception_ptr is held, since a freed address could be used again for
// another caller's object.
const void* objectOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return &e;
    }
}

TEST(LoadModelsCoordinatorTest, CallersArrivingDuringALoadShareItsOutcome) {
    struct Case {
        const char* name;
        std::function<void()> fail;  // none: the load succeeds
        std::string runner;          // what the caller that ran it sees
        std::string joined;          // what the callers that joined see
    };
    const std::string runtime = typeid(std::runtime_error).name();
    const std::string range = typeid(std::out_of_range).name();
    const std::string core = typeid(PellamCoreError).name();
    const std::string host = typeid(HostFailure).name();
    // Known types reach the joined callers unchanged. The host's own type reaches only the caller
    // that ran the load, while the others get a std::runtime_error with the same text.
    const Case cases[] = {
        {"successful load", {}, "ok", "ok"},
        {"runtime error", [] { throw std::runtime_error("load failed"); }, runtime + ": load failed",
         runtime + ": load failed"},
        {"logic error", [] { throw std::out_of_range("no such model"); }, range + ": no such model",
         range + ": no such model"},
        {"configuration error", [] { throw PellamCoreError::invalidConfiguration("no folder"); },
         core + ": no folder", core + ": no folder"},
        {"a host's own type", [] { throw HostFailure("host broke"); }, host + ": host broke",
         runtime + ": host broke"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadModelsCoordinator coordinator;
        std::atomic<int> runs{0};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        auto operation = [&] {
            ++runs;
            // Keeps the load running until the test sets the promise, so that the other callers
            // can arrive in time.
            released.wait();
            if (c.fail) c.fail();
        };
        auto call = [&] {
            try {
                coordinator.run(operation);
                return Seen{"ok", nullptr};
            } catch (...) {
                return Seen{describe(std::current_exception()), std::current_exception()};
            }
        };
        // The first call has to be in flight before the others start, so that it is surely the one
        // that runs the operation and seen[0] is the runner.
        auto first = std::async(std::launch::async, call);
        while (!coordinator.hasInflightLoad()) std::this_thread::yield();
        auto second = std::async(std::launch::async, call);
        auto third = std::async(std::launch::async, call);
        while (coordinator.joinedCallers() < 2) std::this_thread::yield();
        // Releasing before both callers have joined could let a late one find no load and run its
        // own, and the count would then exceed 1.
        release.set_value();
        const std::vector<Seen> seen = {first.get(), second.get(), third.get()};
        EXPECT_EQ(seen[0].outcome, c.runner);
        EXPECT_EQ(seen[1].outcome, c.joined);
        EXPECT_EQ(seen[2].outcome, c.joined);
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(coordinator.hasInflightLoad());
        if (c.fail) {
            // Every caller caught an exception object of its own.
            std::set<const void*> objects;
            for (const Seen& s : seen) objects.insert(objectOf(s.failure));
            EXPECT_EQ(objects.size(), seen.size());
        }

        // After the end a new call runs its own operation.
        coordinator.run([&] { ++runs; });
        EXPECT_EQ(runs, 2);
    }
}

}  // namespace
}  // namespace murmelo
