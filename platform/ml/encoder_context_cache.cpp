#include "platform/ml/encoder_context_cache.h"

namespace murmelo {

EncoderContextCache::EncoderContextCache(std::size_t capacity, std::function<void()> whenEmpty)
    : state_(std::make_shared<State>()) {
    state_->capacity = capacity;
    state_->whenEmpty = std::move(whenEmpty);
}

void EncoderContextCache::State::dropEnded() {
    std::list<Entry> ended;  // destroyed outside the lock
    bool empty = false;
    {
        std::lock_guard lock(mutex);
        for (auto it = entries.begin(); it != entries.end();) {
            const auto next = std::next(it);
            if (it->storage.expired()) ended.splice(ended.end(), entries, it);
            it = next;
        }
        empty = !ended.empty() && entries.empty();
    }
    ended.clear();
    if (empty && whenEmpty) whenEmpty();
}

std::shared_ptr<const EncoderContext> EncoderContextCache::lookup(const MLMultiArray& encoderOutput,
                                                                  const std::function<EncoderContext()>& compute) {
    const std::weak_ptr<const void> observer = encoderOutput.storageObserver();
    const void* address = observer.lock().get();
    const std::uint64_t version = encoderOutput.contentVersion();

    // A lookup that waited for another's computation and saw it fail (that
    // step was stopped) looks again: the failure was not its own, and the
    // failed entry is gone by then, so it computes the context itself unless
    // another lookup began meanwhile.
    for (;;) {
        std::promise<std::shared_ptr<const EncoderContext>> promise;
        Future future;
        bool mustCompute = false;
        {
            std::lock_guard lock(state_->mutex);
            auto& entries = state_->entries;
            entries.remove_if([](const Entry& e) { return e.storage.expired(); });
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (it->address == address && it->version == version) {
                    entries.splice(entries.begin(), entries, it);
                    future = entries.front().context;
                    break;
                }
            }
            if (!future.valid()) {
                future = promise.get_future().share();
                entries.push_front(Entry{observer, address, version, future});
                while (entries.size() > state_->capacity) entries.pop_back();
                ++state_->computations;
                mustCompute = true;
            }
        }
        if (!mustCompute) {
            try {
                return future.get();
            } catch (...) {
                continue;
            }
        }
        encoderOutput.whenStorageEnds([state = std::weak_ptr<State>(state_)] {
            if (const auto alive = state.lock()) alive->dropEnded();
        });
        try {
            promise.set_value(std::make_shared<const EncoderContext>(compute()));
        } catch (...) {
            // Out of the cache before the waiters hear of the failure, so that
            // they find no failed entry when they look again.
            {
                std::lock_guard lock(state_->mutex);
                state_->entries.remove_if([&](const Entry& e) { return e.address == address && e.version == version; });
            }
            promise.set_exception(std::current_exception());
        }
        return future.get();
    }
}

std::size_t EncoderContextCache::computations() const {
    std::lock_guard lock(state_->mutex);
    return state_->computations;
}

}  // namespace murmelo
