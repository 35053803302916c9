#include "platform/model_repository/checkpoint_repository.h"
#include "platform/model_repository/model_folder.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tools/whisper_checkpoint_writer.h"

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

    test::writeFile(dir / "plain-file", "x");
    EXPECT_FALSE(isCompleteModelFolder(dir / "plain-file"));
}

// An installed folder is complete only when its marker records the verification and its
// tokenizer is still the one that parsed; a marker alone (an older install, or a damaged one)
// is not enough.
TEST(ModelFolderTest, AMarkerCountsOnlyWithAVerifiedTokenizer) {
    test::TempDir dir;
    const fs::path installed = dir / "installed";
    fs::create_directories(installed);
    const std::string tokenizer = murmelo::tools::whisperCheckpointFiles().at("tokenizer.json");
    test::writeFile(installed / "tokenizer.json", tokenizer);

    test::writeFile(installed / kModelFolderCompleteMarker, "{}");  // an older install's marker
    EXPECT_TRUE(hasModelFolderMarker(installed));
    EXPECT_FALSE(isCompleteModelFolder(installed));
    test::writeFile(installed / kModelFolderCompleteMarker, "not json");
    EXPECT_FALSE(isCompleteModelFolder(installed));

    const auto size = verifyModelFolderTokenizer(installed);
    ASSERT_EQ(size, tokenizer.size());
    ASSERT_TRUE(writeModelFolderMarker(installed, "openai/whisper-tiny", "main", *size));
    EXPECT_TRUE(isCompleteModelFolder(installed));

    // A tokenizer changed afterwards (a 67-byte page in its place) ends the completeness.
    test::writeFile(installed / "tokenizer.json", "<html><body>Please sign in to use this network.</body></html>\n");
    EXPECT_FALSE(isCompleteModelFolder(installed));
    EXPECT_FALSE(verifyModelFolderTokenizer(installed).has_value());
    fs::remove(installed / "tokenizer.json");
    EXPECT_FALSE(isCompleteModelFolder(installed));
    EXPECT_FALSE(verifyModelFolderTokenizer(installed).has_value());
}

}  // namespace
}  // namespace tandro
