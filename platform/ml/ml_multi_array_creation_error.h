/*
 * Couples an error case with its fixed message: the constructor hands description(errorCase) to
 * std::runtime_error, so what() gives the text while errorCase() and equality work on the case
 * alone.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace murmelo {

// Raised when a half-precision array cannot get its pixel-buffer storage.
class MLMultiArrayCreationError : public std::runtime_error {
public:
    enum class Case { pixelBufferFailed };

    explicit MLMultiArrayCreationError(Case errorCase = Case::pixelBufferFailed)
        : std::runtime_error(description(errorCase)), case_(errorCase) {}

    Case errorCase() const { return case_; }
    bool operator==(const MLMultiArrayCreationError& other) const { return case_ == other.case_; }

    static std::string description(Case errorCase) {
        switch (errorCase) {
        case Case::pixelBufferFailed:
            return "Failed to create IOSurface-backed pixel buffer for MLMultiArray";
        }
        // Reached only by a value outside the enumeration.
        return "";
    }

private:
    Case case_;
};

}  // namespace murmelo
