#pragma once

#include <stdexcept>
#include <string>

namespace murmelo {

// Why the model downloader could not provide a model; the message is its description.
class ModelDownloaderError : public std::runtime_error {
public:
    enum class Kind { modelUnavailable };

    static ModelDownloaderError modelUnavailable(const std::string& message) {
        return ModelDownloaderError(Kind::modelUnavailable, message);
    }

    Kind kind() const { return kind_; }
    std::string localizedDescription() const { return what(); }

private:
    ModelDownloaderError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind_;
};

}  // namespace murmelo
