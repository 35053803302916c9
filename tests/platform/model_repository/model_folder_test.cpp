#include "platform/model_repository/checkpoint_repository.h"
#include "platform/model_repository/model_folder.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace tandro {
namespace {

namespace fs = std::filesystem;

TEST(CheckpointRepositoryTest, FirstUnderscoreBecomesTheSlash) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"openai_whisper-tiny", "openai/whisper-tiny"},
        {"openai_whisper-small.en", "openai/whisper-small.en"},
        {"openai_whisper-medium.en", "openai/whisper-medium.en"},
        {"distil-whisper_distil-large-v3", "distil-whisper/distil-large-v3"},
        {"org_name_with_more", "org/name_with_more"},
        {"tiny", std::nullopt},
        {"_whisper", std::nullopt},
        {"openai_", std::nullopt},
    };
    for (const auto& [name, repository] : cases) EXPECT_EQ(checkpointRepositoryFor(name), repository) << name;
}

TEST(ModelFolderTest, CompleteWithTheMarkerOrTheThreeModels) {
    test::TempDir dir;
    const fs::path folder = dir / "openai_whisper-tiny";
    EXPECT_FALSE(isCompleteModelFolder(folder));  // missing
    for (const char* model : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
        fs::create_directories(folder / (std::string(model) + ".mlmodelc"));
    }
    EXPECT_FALSE(isCompleteModelFolder(folder));  // folders without manifests
    test::writeFile(folder / "MelSpectrogram.mlmodelc/model.json", "{}");
    test::writeFile(folder / "AudioEncoder.mlmodelc/model.json", "{}");
    EXPECT_FALSE(isCompleteModelFolder(folder));  // a model without its manifest
    test::writeFile(folder / "TextDecoder.mlmodelc/model.json", "{}");
    EXPECT_TRUE(isCompleteModelFolder(folder));  // placed by hand

    const fs::path installed = dir / "installed";
    fs::create_directories(installed);
    test::writeFile(installed / kModelFolderCompleteMarker, "{}");
    EXPECT_TRUE(isCompleteModelFolder(installed));
    test::writeFile(dir / "plain-file", "x");
    EXPECT_FALSE(isCompleteModelFolder(dir / "plain-file"));
}

}  // namespace
}  // namespace tandro
