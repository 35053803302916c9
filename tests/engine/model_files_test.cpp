/*
 * Covers the helpers around model files: locating a model on disk, reading dimensions from its
 * declared features, building paths and globs from a model's name, version and variant, and
 * describing load states. The path tests create just the directories they need in a temporary
 * folder, and the dimension test loads a mel model written by the shared fixture. Several lookups
 * answer with a default path when nothing is found, so a returned path does not prove that the
 * file exists.
 */
#include <gtest/gtest.h>

#include "engine/hub/model_info.h"
#include "engine/models/model_state.h"
#include "engine/models/model_utilities.h"
#include "platform/ml/ml_model.h"
#include "tests/engine/ml_model_fixtures.h"
#include "tests/support/temp_dir.h"

namespace murmelo {
namespace {

namespace fs = std::filesystem;

TEST(ModelUtilitiesTest, ModelFileURLPrefersTheCompiledModelAndFallsBackToIt) {
    struct Case {
        bool compiled;
        bool package;
        const char* expected;
    };
    // The compiled folder wins whenever it exists. A package is used only without it, and then the
    // path points to the model file inside. With neither present, the compiled path is returned
    // anyway.
    const Case cases[] = {
        {true, true, "AudioEncoder.mlmodelc"},
        {false, true, "AudioEncoder.mlpackage/Data/com.apple.CoreML/model.mlmodel"},
        {false, false, "AudioEncoder.mlmodelc"},
        {true, false, "AudioEncoder.mlmodelc"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so that no directory is left over from the case before.
        tandro::test::TempDir dir;
        if (c.compiled) fs::create_directories(dir / "AudioEncoder.mlmodelc");
        if (c.package) {
            fs::create_directories(dir / "AudioEncoder.mlpackage/Data/com.apple.CoreML");
            tandro::test::writeFile(dir / "AudioEncoder.mlpackage/Data/com.apple.CoreML/model.mlmodel", "x");
        }
        EXPECT_EQ(ModelUtilities::modelFileURL(dir.path(), "AudioEncoder"), dir.path() / c.expected)
            << c.compiled << c.package;
    }
}

TEST(ModelUtilitiesTest, FirstAndSearchedModelFiles) {
    tandro::test::TempDir dir;
    fs::create_directories(dir / "a.mlpackage");
    fs::create_directories(dir / "b.mlmodelc");
    // The compiled model comes first although a.mlpackage sorts before it by name.
    EXPECT_EQ(ModelUtilities::firstModelFileURL(dir.path()), dir.path() / "b.mlmodelc");
    fs::remove(dir / "b.mlmodelc");
    // The inner path is put together from the package name: this test never created that file.
    EXPECT_EQ(ModelUtilities::firstModelFileURL(dir.path()), dir.path() / "a.mlpackage/Data/com.apple.CoreML/model.mlmodel");
    EXPECT_EQ(ModelUtilities::firstModelFileURL(dir / "missing"), std::nullopt);

    fs::create_directories(dir / "openai_whisper-tiny/nested/TextDecoder.mlmodelc");
    EXPECT_EQ(ModelUtilities::searchModelFileURL(dir.path(), "TextDecoder", true),
              dir.path() / "openai_whisper-tiny/nested/TextDecoder.mlmodelc");
    // Without the recursive search, the nested model is not seen and the answer is the default
    // path directly below the folder. The next line gets the same kind of default after a search
    // that finds nothing.
    EXPECT_EQ(ModelUtilities::searchModelFileURL(dir.path(), "TextDecoder", false), dir.path() / "TextDecoder.mlmodelc");
    EXPECT_EQ(ModelUtilities::searchModelFileURL(dir.path(), "Nothing", true), dir.path() / "Nothing.mlmodelc");
}

TEST(ModelUtilitiesTest, DimensionsComeFromTheDeclaredFeatures) {
    tandro::test::TempDir dir;
    // Declares the output shape [1, 128, 1, 3000], since 480000 / 160 is 3000. Positions 1 and 3
    // are read below.
    test::writeMelModel(dir / "MelSpectrogram.mlmodelc", 128, 480000);
    const std::shared_ptr<const MLModel> model = MLModel::load(dir / "MelSpectrogram.mlmodelc");
    EXPECT_EQ(ModelUtilities::outputDimension(model, "melspectrogram_features", 1), 128);
    EXPECT_EQ(ModelUtilities::outputDimension(model, "melspectrogram_features", 3), 3000);
    EXPECT_EQ(ModelUtilities::inputDimension(model, "audio", 0), 480000);
    EXPECT_EQ(ModelUtilities::inputDimension(model, "audio", 1), std::nullopt) << "position outside the shape";
    EXPECT_EQ(ModelUtilities::outputDimension(model, "audio", 0), std::nullopt) << "an input is not an output";
    // A null model is allowed and gives nullopt, like an unknown name or position.
    EXPECT_EQ(ModelUtilities::outputDimension(nullptr, "melspectrogram_features", 1), std::nullopt);
}

TEST(ModelInfoTest, DescriptionsGlobAndFolders) {
    ModelInfo tiny{std::nullopt, "tiny", "whisper", MLComputeUnits::cpuOnly};
    EXPECT_EQ(tiny.description(), "whisper/tiny");
    // A missing version becomes a wildcard in the glob, while description and folder simply leave
    // it out.
    EXPECT_EQ(tiny.searchGlob(), "whisper/*/tiny/*");
    EXPECT_EQ(tiny.debugDescription(), "ModelInfo(name: whisper, version: nil, variant: tiny, computeUnit: cpuOnly)");
    EXPECT_EQ(tiny.folder("/base"), fs::path("/base/whisper/tiny"));

    ModelInfo versioned{"3", std::nullopt, "whisper", MLComputeUnits::all};
    EXPECT_EQ(versioned.description(), "whisper/3");
    EXPECT_EQ(versioned.searchGlob(), "whisper/3/*/*");
    // Returns what comes before the whisper/3 part of the path. Without that part, as in the next
    // line, there is no base folder.
    EXPECT_EQ(versioned.baseFolder("/models/whisper/3/AudioEncoder.mlmodelc"), fs::path("/models"));
    EXPECT_EQ(versioned.baseFolder("/models/other/3"), std::nullopt);
}

TEST(ModelStateTest, DescriptionsAndTransitions) {
    const std::pair<ModelState, const char*> names[] = {
        {ModelState::unloading, "Unloading"}, {ModelState::unloaded, "Unloaded"},     {ModelState::loading, "Loading"},
        {ModelState::loaded, "Loaded"},       {ModelState::prewarming, "Specializing"}, {ModelState::prewarmed, "Specialized"},
        {ModelState::downloading, "Downloading"}, {ModelState::downloaded, "Downloaded"}};
    int transitioning = 0;
    for (const auto& [state, name] : names) {
        EXPECT_EQ(description(state), name);
        // Adds 1 for each state that counts as transitioning. The total of 4 would not reveal two
        // states swapped, so prewarming and prewarmed are also checked by name.
        transitioning += isTransitioning(state);
    }
    EXPECT_EQ(transitioning, 4);
    EXPECT_TRUE(isTransitioning(ModelState::prewarming));
    EXPECT_FALSE(isTransitioning(ModelState::prewarmed));
}

}  // namespace
}  // namespace murmelo
