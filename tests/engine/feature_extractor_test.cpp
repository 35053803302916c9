/*
 * Checks the holders around the mel, encoder and prefill models: what they answer while empty, the
 * shapes they produce once loaded, and how loading, prewarming, cancelling and unloading change
 * them. Small model files are written to a temporary directory and loaded from there, so the
 * directory object has to outlive the loads. In the main path a window of samples goes through the
 * extractor, and its features are the encoder's input. Failures come in three types, which the
 * tests keep apart: WhisperError for refused work, std::system_error for cancellation and MLError
 * for a failed load.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <system_error>

#include "engine/models/audio_encoder.h"
#include "engine/models/feature_extractor.h"
#include "engine/models/model_utilities.h"
#include "engine/models/text_decoder_context_prefill.h"
#include "engine/whisper_error.h"
#include "platform/ml/ml_error.h"
#include "tests/engine/ml_model_fixtures.h"
#include "tests/support/temp_dir.h"

namespace murmelo {
namespace {

// Fails when the call throws nothing, and compares the kind as well as the exact text. Only
// WhisperError is caught, so any other type escapes and fails the test that called it.
template <typename F>
void expectWhisperError(F&& call, WhisperError::Kind kind, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "expected " << message;
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.kind(), kind);
        EXPECT_EQ(e.message(), message);
    }
}

TEST(FeatureExtractorTest, EmptyHoldersReportNothingAndRefuseWork) {
    FeatureExtractor extractor;
    AudioEncoder encoder;
    // The sizes are read from the loaded model, so an empty holder answers nullopt instead of a
    // usual default such as 80.
    EXPECT_EQ(extractor.melCount(), std::nullopt);
    EXPECT_EQ(extractor.windowSamples(), std::nullopt);
    EXPECT_EQ(encoder.embedSize(), std::nullopt);
    EXPECT_EQ(encoder.sequenceLength(), std::nullopt);
    EXPECT_EQ(extractor.modelState(), ModelState::unloaded);

    // 480000 samples are 30 seconds at 16000 per second. The window is valid input, so the failure
    // it leads to can come only from the missing model.
    const MLMultiArray window({480000}, MLMultiArrayDataType::Float32);
    // The input check comes before the model check.
    expectWhisperError([&] { extractor.logMelSpectrogram(MLMultiArray()); }, WhisperError::Kind::audioProcessingFailed,
                       "FeatureExtractor input must be MLMultiArray");
    expectWhisperError([&] { extractor.logMelSpectrogram(window); }, WhisperError::Kind::modelsUnavailable,
                       "Models are unavailable");
    expectWhisperError([&] { encoder.encodeFeatures(MLMultiArray()); }, WhisperError::Kind::audioProcessingFailed,
                       "AudioEncoder input must be MLMultiArray");
    expectWhisperError([&] { encoder.encodeMelArray(window); }, WhisperError::Kind::modelsUnavailable,
                       "Models are unavailable");
}

TEST(FeatureExtractorTest, WindowBecomesFeaturesAndEmbeddings) {
    tandro::test::TempDir dir;
    test::writeMelModel(dir / "MelSpectrogram.mlmodelc");
    // The fixture takes 80 mel bands and 3000 frames and gives embeddings of width 8. The sequence
    // length is half the frame count, hence the 1500 expected below.
    test::writeEncoderModel(dir / "AudioEncoder.mlmodelc", 80, 3000, 8);
    FeatureExtractor extractor;
    AudioEncoder encoder;
    extractor.loadModel(ModelUtilities::modelFileURL(dir.path(), "MelSpectrogram"), MLComputeUnits::cpuOnly, false);
    encoder.loadModel(ModelUtilities::modelFileURL(dir.path(), "AudioEncoder"), MLComputeUnits::cpuOnly, false);
    EXPECT_EQ(extractor.melCount(), 80);
    EXPECT_EQ(extractor.windowSamples(), 480000);
    EXPECT_EQ(encoder.embedSize(), 8);
    EXPECT_EQ(encoder.sequenceLength(), 1500);
    EXPECT_EQ(encoder.modelState(), ModelState::loaded);

    MLMultiArray window({480000}, MLMultiArrayDataType::Float32);
    // Fills the first 160000 samples, a third of the window, with a sine tone. The checks below
    // concern shapes, not values, so the exact signal does not matter.
    for (int i = 0; i < 160000; ++i) window.data<float>()[i] = 0.3f * std::sin(0.2f * static_cast<float>(i));
    const auto features = extractor.logMelSpectrogram(window);
    ASSERT_TRUE(features.has_value());
    // 480000 samples over 3000 frames is one frame for each 160 samples.
    EXPECT_EQ(features->shape(), (std::vector<int>{1, 80, 1, 3000}));
    const auto embeddings = encoder.encodeFeatures(*features);
    ASSERT_TRUE(embeddings.has_value());
    EXPECT_EQ(embeddings->shape(), (std::vector<int>{1, 8, 1, 1500}));

    // The stop is requested before the call, so the cancellation does not depend on timing and
    // needs no second thread.
    std::stop_source stop;
    stop.request_stop();
    try {
        extractor.logMelSpectrogram(window, stop.get_token());
        ADD_FAILURE() << "expected cancellation";
    } catch (const std::system_error& e) {
        // Cancellation has its own exception type and code, so callers can tell a stopped run from
        // a failed one.
        EXPECT_EQ(e.code(), std::errc::operation_canceled);
    }
    EXPECT_THROW(encoder.encodeMelArray(*features, stop.get_token()), std::system_error);
}

TEST(FeatureExtractorTest, ShapesComeFromTheDeclarationAndLoadingFollowsTheMode) {
    tandro::test::TempDir dir;
    // These sizes match no real model, which proves that they are read from the model's
    // declaration: 18 frames give a sequence length of 9, and the width is 7.
    test::writeEncoderModel(dir / "AudioEncoder.mlmodelc", 2, 18, 7);
    AudioEncoder encoder;
    encoder.loadModel(dir / "AudioEncoder.mlmodelc", MLComputeUnits::all, false);
    EXPECT_EQ(encoder.embedSize(), 7);
    EXPECT_EQ(encoder.sequenceLength(), 9);

    // Prewarming loads once and leaves the holder empty, even when it held a model.
    encoder.loadModel(dir / "AudioEncoder.mlmodelc", MLComputeUnits::all, true);
    EXPECT_EQ(encoder.model(), nullptr);

    TextDecoderContextPrefill prefill;
    // The path is built even though no such file exists; the failure comes from loading, and its
    // message has to name this path.
    const auto missing = ModelUtilities::modelFileURL(dir.path(), "TextDecoderContextPrefill");
    try {
        prefill.loadModel(missing, MLComputeUnits::cpuOnly, false);
        ADD_FAILURE() << "expected a load failure";
    } catch (const MLError& e) {
        EXPECT_EQ(std::string(e.what()), "Model file not found at " + missing.string());
    }
    // A failed load must leave the holder empty, not half set up.
    EXPECT_EQ(prefill.model(), nullptr);
    // A holder emptied by prewarming can be loaded again, and unloading then returns it to the
    // state it had when it was new.
    encoder.loadModel(dir / "AudioEncoder.mlmodelc", MLComputeUnits::all, false);
    encoder.unloadModel();
    EXPECT_EQ(encoder.modelState(), ModelState::unloaded);
}

}  // namespace
}  // namespace murmelo
