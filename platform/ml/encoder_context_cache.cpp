#include "platform/ml/encoder_context_cache.h"

namespace murmelo {

std::shared_ptr<const EncoderContext> EncoderContextCache::lookup(const MLMultiArray& encoderOutput,
                                                                  const std::function<EncoderContext()>& compute) {
    const std::weak_ptr<const void> observer = encoderOutput.storageObserver();
    const void* address = observer.lock().get();
    const std::uint64_t version = encoderOutput.contentVersion();

    std::promise<std::shared_ptr<const EncoderContext>> promise;
    Future future;
    bool mustCompute = false;
    {
        std::lock_guard lock(mutex_);
        entries_.remove_if([](const Entry& e) { return e.storage.expired(); });
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->address == address && it->version == version) {
                entries_.splice(entries_.begin(), entries_, it);
                future = entries_.front().context;
                break;
            }
        }
        if (!future.valid()) {
            future = promise.get_future().share();
            entries_.push_front(Entry{observer, address, version, future});
            while (entries_.size() > capacity_) entries_.pop_back();
            ++computations_;
            mustCompute = true;
        }
    }
    if (mustCompute) {
        try {
            promise.set_value(std::make_shared<const EncoderContext>(compute()));
        } catch (...) {
            promise.set_exception(std::current_exception());
            std::lock_guard lock(mutex_);
            entries_.remove_if([&](const Entry& e) { return e.address == address && e.version == version; });
        }
    }
    return future.get();
}

std::size_t EncoderContextCache::computations() const {
    std::lock_guard lock(mutex_);
    return computations_;
}

}  // namespace murmelo
