/*
 * Serialises a result with two-space indentation and hands the text to the shared file writer.
 */
#include "engine/results/write_json.h"

namespace murmelo {

ResultWriteOutcome WriteJSON::write(const TranscriptionResult& result, const std::string& fileName) const {
    std::string text;
    // Serialising can throw, for instance when dump meets invalid UTF-8; the exception is returned
    // in the outcome and no file is written.
    try {
        text = result.toJson().dump(2);
    } catch (...) {
        return {{}, std::current_exception()};
    }
    return writeText(std::filesystem::path(outputDir_) / (fileName + ".json"), text);
}

}  // namespace murmelo
