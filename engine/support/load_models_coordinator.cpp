#include "engine/support/load_models_coordinator.h"

namespace murmelo {

void LoadModelsCoordinator::run(const std::function<void()>& operation) {
    std::unique_lock lock(mutex_);
    if (inflightLoad_.valid()) {
        const std::shared_future<void> load = inflightLoad_;
        ++joined_;
        lock.unlock();
        load.wait();
        {
            std::lock_guard relock(mutex_);
            --joined_;
        }
        load.get();  // rethrows the load's failure
        return;
    }
    std::promise<void> promise;
    const std::shared_future<void> load = promise.get_future().share();
    inflightLoad_ = load;
    lock.unlock();

    std::exception_ptr failure;
    try {
        if (operation) operation();
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard relock(mutex_);
        inflightLoad_ = {};
    }
    if (failure) {
        promise.set_exception(failure);
        std::rethrow_exception(failure);
    }
    promise.set_value();
}

std::size_t LoadModelsCoordinator::joinedCallers() const {
    std::lock_guard lock(mutex_);
    return joined_;
}

bool LoadModelsCoordinator::hasInflightLoad() const {
    std::lock_guard lock(mutex_);
    return inflightLoad_.valid();
}

}  // namespace murmelo
