#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "engine/support/load_models_coordinator.h"

namespace murmelo {
namespace {

TEST(LoadModelsCoordinatorTest, CallersArrivingDuringALoadShareItsOutcome) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing load" : "successful load");
        LoadModelsCoordinator coordinator;
        std::atomic<int> runs{0};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        auto operation = [&] {
            ++runs;
            released.wait();
            if (fail) throw std::runtime_error("load failed");
        };
        auto call = [&] {
            try {
                coordinator.run(operation);
                return std::string("ok");
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        };
        auto first = std::async(std::launch::async, call);
        while (!coordinator.hasInflightLoad()) std::this_thread::yield();
        auto second = std::async(std::launch::async, call);
        auto third = std::async(std::launch::async, call);
        while (coordinator.joinedCallers() < 2) std::this_thread::yield();
        release.set_value();
        const std::string expected = fail ? "load failed" : "ok";
        EXPECT_EQ(first.get(), expected);
        EXPECT_EQ(second.get(), expected);
        EXPECT_EQ(third.get(), expected);
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(coordinator.hasInflightLoad());

        // After the end a new call runs its own operation.
        coordinator.run([&] { ++runs; });
        EXPECT_EQ(runs, 2);
    }
}

}  // namespace
}  // namespace murmelo
