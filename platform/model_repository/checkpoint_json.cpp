#include "platform/model_repository/checkpoint_json.h"

#include <algorithm>
#include <fstream>

#include "platform/model_repository/checkpoint_config_error.h"

namespace tandro {

using Reason = CheckpointConfigError::Reason;

nlohmann::json parseCheckpointJson(std::string_view text, const std::string& fileName) {
    if (text.size() > kMaxCheckpointJsonBytes) {
        throw CheckpointConfigError(Reason::malformed, fileName, "",
                                    fileName + " is " + std::to_string(text.size()) + " bytes long, more than a checkpoint's " +
                                        fileName + " can be");
    }
    const auto limitDepth = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start) &&
            depth >= kMaxCheckpointJsonDepth) {
            throw CheckpointConfigError(Reason::malformed, fileName, "",
                                        fileName + " is nested more than " + std::to_string(kMaxCheckpointJsonDepth) +
                                            " levels deep");
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), limitDepth);
    } catch (const nlohmann::json::exception& e) {
        throw CheckpointConfigError(Reason::malformed, fileName, "", fileName + " is not valid JSON (" + e.what() + ")");
    }
}

nlohmann::json readCheckpointJson(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    std::ifstream in(file, std::ios::binary);
    if (!in) throw CheckpointConfigError(Reason::unreadable, name, "", "Checkpoint file not found at " + file.string());
    // Never more than one byte past the cap, which tells a file at the cap from a longer one.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    std::string text(error ? kMaxCheckpointJsonBytes + 1 : std::min<std::uintmax_t>(size, kMaxCheckpointJsonBytes) + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) throw CheckpointConfigError(Reason::unreadable, name, "", "Checkpoint file " + file.string() + " could not be read");
    text.resize(static_cast<std::size_t>(in.gcount()));
    return parseCheckpointJson(text, name);
}

}  // namespace tandro
