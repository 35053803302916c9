#pragma once

#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/support/unfair_lock.h"

namespace murmelo {

// Guards one value with its own lock. Reads hand out a copy taken under the lock, writes
// replace the value under the lock, and `modify` holds the lock for the whole in-place change,
// so concurrent modifications never lose each other's updates.
//
// A copy of a PropertyLock shares the original's lock object and holds its own copy of the
// value. In JSON a PropertyLock is transparent: it reads and writes exactly the bare value.
template <typename Value>
class PropertyLock {
public:
    PropertyLock() : lock_(std::make_shared<UnfairLock>()), value_() {}
    explicit PropertyLock(Value wrappedValue)
        : lock_(std::make_shared<UnfairLock>()), value_(std::move(wrappedValue)) {}

    PropertyLock(const PropertyLock& other) : lock_(other.lock_), value_(other.get()) {}
    PropertyLock& operator=(const PropertyLock& other) {
        if (this != &other) set(other.get());
        return *this;
    }

    Value get() const {
        return lock_->withLock([&] { return value_; });
    }

    void set(Value newValue) {
        lock_->withLock([&] { value_ = std::move(newValue); });
    }

    // Runs `change` on the guarded value while holding the lock and returns what it returns.
    // The body must not touch this PropertyLock again (the lock is not recursive).
    template <typename Change>
    decltype(auto) modify(Change&& change) {
        return lock_->withLock([&]() -> decltype(auto) { return std::forward<Change>(change)(value_); });
    }

    nlohmann::json toJson() const {
        return lock_->withLock([&] { return nlohmann::json(value_); });
    }

    static PropertyLock fromJson(const nlohmann::json& json) { return PropertyLock(json.get<Value>()); }

private:
    std::shared_ptr<UnfairLock> lock_;
    Value value_;
};

template <typename Value>
void to_json(nlohmann::json& json, const PropertyLock<Value>& property) {
    json = property.toJson();
}

template <typename Value>
void from_json(const nlohmann::json& json, PropertyLock<Value>& property) {
    property.set(json.get<Value>());
}

}  // namespace murmelo
