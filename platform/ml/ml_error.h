#pragma once

#include <stdexcept>
#include <string>

namespace murmelo {

// Failure of the ML runtime itself: a model that cannot be loaded, an array that
// cannot be created, a prediction whose inputs break the model's declaration.
// The message is meant for people and names what was wrong.
class MLError : public std::runtime_error {
public:
    explicit MLError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace murmelo
