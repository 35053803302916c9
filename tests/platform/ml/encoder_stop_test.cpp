// A stop asked for while the audio encoder runs ends its prediction at the next of its stages
// (the convolutions, each layer's attention and MLP parts), on one thread and on many, with a
// model of the smallest public shapes: a window's encoding takes seconds on a busy machine, and a
// quit must not wait for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <future>
#include <memory>
#include <random>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ml/compute_pool.h"
#include "platform/ml/ml_dictionary_feature_provider.h"
#include "platform/ml/ml_error.h"
#include "platform/ml/ml_model.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"
#include "tools/tiny_model_generator.h"

namespace murmelo {
namespace {

using Clock = std::chrono::steady_clock;

class EncoderStopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<tandro::test::TempDir>();
        tools::TinyModelOptions options;
        options.dimensions = tools::tinyWhisperDimensions();
        options.withPrefill = false;
        options.withTokenizer = false;
        tools::writeTinyModel(folder_->path(), options);
        encoder_ = MLModel::load(folder_->path() / "AudioEncoder.mlmodelc");
        const auto& d = options.dimensions;
        MLMultiArray features({1, d.melBins, 1, d.frames}, MLMultiArrayDataType::Float32);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (std::size_t i = 0; i < features.count(); ++i) features.data<float>()[i] = value(random);
        input_ = std::make_unique<MLDictionaryFeatureProvider>(
            std::map<std::string, MLFeatureValue>{{"melspectrogram_features", MLFeatureValue(features)}});
    }
    static void TearDownTestSuite() {
        input_.reset();
        encoder_.reset();
        folder_.reset();
    }

    // The thread counts a prediction may run on: one, two, and the pool's workers with the caller.
    static std::vector<std::size_t> threadCounts() { return {1, 2, ComputePool::shared().workerCount() + 1}; }

    // The encoder's output, on `threads` threads, with `options`.
    static std::vector<float> encode(std::size_t threads, const MLPredictionOptions& options = {}) {
        const ComputePool::ThreadLimit limit(threads);
        const auto output = encoder_->prediction(*input_, options);
        return output->featureValue("encoder_output_embeds")->multiArrayValue()->toFloatVector();
    }

    static inline std::unique_ptr<tandro::test::TempDir> folder_;
    static inline std::shared_ptr<MLModel> encoder_;
    static inline std::unique_ptr<MLDictionaryFeatureProvider> input_;
};

// A stop asked for as a stage begins ends the prediction there: no further stage begins, the
// prediction fails with the engine's stop (operation_canceled), and a prediction after the
// stopped ones, not stopped, gives the same embeddings as before (nothing of a stopped run stays
// behind; workers held up on a busy machine split the sums otherwise, so the last bits may differ).
TEST_F(EncoderStopTest, AStopAskedForAsAStageBeginsEndsTheEncodingThere) {
    int stageCount = 0;
    MLPredictionOptions counting;
    counting.stageBegins = [&] { ++stageCount; };
    const std::vector<float> whole = encode(threadCounts().back(), counting);
    // Two convolutions and five stages a layer, four layers.
    ASSERT_GE(stageCount, 2 + 4 * 2) << "the stop is asked at least between the layers' two halves";

    for (const std::size_t threads : threadCounts()) {
        // The first stage, one in the middle of the second layer, and the last.
        for (const int stopAt : {1, stageCount / 2, stageCount}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, stop as stage " + std::to_string(stopAt) + " of " +
                         std::to_string(stageCount) + " begins");
            std::stop_source stop;
            int begun = 0;
            MLPredictionOptions options;
            options.stop = stop.get_token();
            options.stageBegins = [&] {
                if (++begun == stopAt) stop.request_stop();
            };
            try {
                encode(threads, options);
                ADD_FAILURE() << "the encoding ran to its end";
            } catch (const MLPredictionStopped& stopped) {
                EXPECT_EQ(stopped.code(), std::make_error_code(std::errc::operation_canceled));
            }
            EXPECT_EQ(begun, stopAt) << "stages began after the stop";
        }
    }
    const std::vector<float> after = encode(threadCounts().back());
    ASSERT_EQ(after.size(), whole.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < whole.size(); ++i) worst = std::max(worst, double(std::abs(after[i] - whole[i])));
    EXPECT_LT(worst, 1e-2) << "the embeddings after stopped runs differ";
}

// A stop asked for from another thread while the encoder works (as a quit does) ends the
// prediction within a second on any thread count; the whole encoding takes longer than that on
// a busy machine.
TEST_F(EncoderStopTest, AStopFromAnotherThreadEndsTheEncodingWithinASecond) {
    for (const std::size_t threads : threadCounts()) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::stop_source stop;
        std::promise<void> inside;
        int begun = 0;
        MLPredictionOptions options;
        options.stop = stop.get_token();
        // Past the convolutions, in the first layer.
        options.stageBegins = [&] {
            if (++begun == 3) inside.set_value();
        };
        auto encoding = std::async(std::launch::async, [&] { encode(threads, options); });
        ASSERT_EQ(inside.get_future().wait_for(tandro::test::scaledWait(std::chrono::seconds(120))),
                  std::future_status::ready);
        const auto asked = Clock::now();
        stop.request_stop();
        ASSERT_EQ(encoding.wait_for(tandro::test::scaledWait(std::chrono::seconds(120))), std::future_status::ready);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
        EXPECT_THROW(encoding.get(), MLPredictionStopped);
        RecordProperty("stop_ms_" + std::to_string(threads) + "_threads", std::to_string(took.count()));
        EXPECT_LT(took, tandro::test::scaledWait(std::chrono::seconds(1)));
    }
}

}  // namespace
}  // namespace murmelo
