#include "platform/model_repository/model_folder.h"

namespace tandro {

namespace fs = std::filesystem;

bool isCompleteModelFolder(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) return false;
    if (fs::is_regular_file(folder / kModelFolderCompleteMarker, error)) return true;
    for (const char* model : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        if (!fs::is_regular_file(folder / (std::string(model) + ".mlmodelc") / "model.json", error)) return false;
    }
    return true;
}

}  // namespace tandro
