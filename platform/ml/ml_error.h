#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace murmelo {

// Failure of the ML runtime itself: a model that cannot be loaded, an array that
// cannot be created, a prediction whose inputs break the model's declaration.
// The message is meant for people and names what was wrong.
class MLError : public std::runtime_error {
public:
    explicit MLError(const std::string& message) : std::runtime_error(message) {}
};

// A prediction given up because the stop in its options was requested. It is the
// operation_canceled error every stopped piece of the engine's work ends with.
class MLPredictionStopped : public std::system_error {
public:
    MLPredictionStopped() : std::system_error(std::make_error_code(std::errc::operation_canceled), "Prediction stopped") {}
};

// A model file that could not be written, with the system's reason (no space left, no
// permission, a read-only file system, ...).
class MLWriteError : public MLError {
public:
    MLWriteError(const std::string& message, std::error_code cause) : MLError(message + ": " + cause.message()), cause_(cause) {}
    std::error_code cause() const { return cause_; }

private:
    std::error_code cause_;
};

}  // namespace murmelo
