#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace tandro {

// A two-way link to a value owned by someone else: controls read the current
// value when they draw and write the user's changes back through it.
template <typename T>
struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;

    // A binding to a value shared by whoever holds a copy of the binding.
    static Binding shared(T initial = T{}) {
        auto value = std::make_shared<T>(std::move(initial));
        return {[value] { return *value; }, [value](const T& v) { *value = v; }};
    }
};

}  // namespace tandro
