#pragma once

#include <stdexcept>
#include <string>

namespace tandro {

// A checkpoint's JSON file (config.json, generation_config.json, the shard index) that cannot be
// trusted: unreadable, not JSON, a value missing, of the wrong type or outside what a
// Whisper-family model can have. The message names the file and the field.
class CheckpointConfigError : public std::runtime_error {
public:
    enum class Reason { unreadable, malformed, missing, wrongType, outOfBounds, inconsistent };

    CheckpointConfigError(Reason reason, std::string file, std::string field, const std::string& message)
        : std::runtime_error(message), reason_(reason), file_(std::move(file)), field_(std::move(field)) {}

    Reason reason() const { return reason_; }
    const std::string& file() const { return file_; }
    // The offending key ("d_model", "alignment_heads"); empty when the whole file is at fault.
    const std::string& field() const { return field_; }

private:
    Reason reason_;
    std::string file_;
    std::string field_;
};

}  // namespace tandro
