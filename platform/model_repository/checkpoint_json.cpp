/*
 * Loads a checkpoint's JSON within fixed limits on size and nesting, and turns read and parse
 * failures into CheckpointConfigError. Reading hands its text to the parser, so files and
 * in-memory text meet the same limits.
 */
#include "platform/model_repository/checkpoint_json.h"

#include <system_error>

#include "platform/files/bounded_json.h"
#include "platform/model_repository/checkpoint_config_error.h"

namespace tandro {

using Reason = CheckpointConfigError::Reason;

nlohmann::json parseCheckpointJson(std::string_view text, const std::string& fileName) {
    try {
        return parseBoundedJson(text, kMaxCheckpointJsonBytes, kMaxCheckpointJsonDepth);
    } catch (const BoundedJsonError& e) {
        // The field stays empty because the file as a whole is at fault.
        throw CheckpointConfigError(Reason::malformed, fileName, "", fileName + " cannot be used: " + e.what());
    }
}

nlohmann::json readCheckpointJson(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    std::string text;
    try {
        // Never more than one byte past the cap, which tells a file at the cap from a longer one.
        text = readFileUpTo(file, kMaxCheckpointJsonBytes);
    } catch (const std::system_error& e) {
        // Both cases carry the reason unreadable; only the message sets a missing file apart.
        if (e.code() == std::errc::no_such_file_or_directory) {
            throw CheckpointConfigError(Reason::unreadable, name, "", "Checkpoint file not found at " + file.string());
        }
        throw CheckpointConfigError(Reason::unreadable, name, "", "Checkpoint file " + file.string() + " could not be read");
    }
    // A file over the cap arrives here one byte too long and is refused as malformed.
    return parseCheckpointJson(text, name);
}

}  // namespace tandro
