// A stop asked for while the text decoder works ends its step at the next of its stages: the
// passes over the layers of the cross-attention context a window's first step computes (the
// layers' keys and values) and each layer of the step itself. With a model of the smallest
// public shapes but more layers; a larger model's context is seconds of work on a busy machine,
// and a quit must not wait for it. (That a pass leaves off its blocks of work once the stop is
// asked is shown with the products themselves, in the vector kernels' tests.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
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
#include "tools/tiny_model_generator.h"

namespace murmelo {
namespace {

class DecoderStopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<tandro::test::TempDir>();
        tools::TinyModelOptions options;
        // Twice the layers: the context's work goes in passes over several layers, and the stop
        // is to be asked between passes too.
        options.dimensions = tools::tinyWhisperDimensions();
        options.dimensions.decoderLayers = 8;
        options.withPrefill = false;
        options.withTokenizer = false;
        tools::writeTinyModel(folder_->path(), options);
        decoder_ = MLModel::load(folder_->path() / "TextDecoder.mlmodelc");
        dimensions_ = options.dimensions;
        encoderOutput_ = std::make_unique<MLMultiArray>(
            std::vector<int>{1, dimensions_.width, 1, dimensions_.encoderFrames}, MLMultiArrayDataType::Float16);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (std::size_t i = 0; i < encoderOutput_->count(); ++i) encoderOutput_->setNumber(i, value(random));
    }
    static void TearDownTestSuite() {
        encoderOutput_.reset();
        decoder_.reset();
        folder_.reset();
    }

    // The thread counts a prediction may run on: one, two, and the pool's workers with the caller.
    static std::vector<std::size_t> threadCounts() { return {1, 2, ComputePool::shared().workerCount() + 1}; }

    // The logits of a window's first step (start of transcript at position 0, empty caches) on
    // `encoderOutput`, on `threads` threads, with `options`.
    static std::vector<float> firstStep(const MLMultiArray& encoderOutput, std::size_t threads,
                                        const MLPredictionOptions& options = {}) {
        const int embed = dimensions_.width * dimensions_.decoderLayers, length = dimensions_.maxTokenContext;
        auto mask = MLMultiArray::initFilled({1, length}, MLMultiArrayDataType::Int32, 0);
        mask.setNumber(0, 1);
        auto padding = MLMultiArray::initFilled({1, length}, MLMultiArrayDataType::Float16, -10000.0f);
        padding.setNumber(0, 0);
        const MLDictionaryFeatureProvider input({
            {"input_ids", MLFeatureValue(MLMultiArray::initInt32({50258}, 1))},
            {"cache_length", MLFeatureValue(MLMultiArray::initInt32({0}, 1))},
            {"key_cache", MLFeatureValue(MLMultiArray::initFilled({1, embed, 1, length}, MLMultiArrayDataType::Float16, 0.0f))},
            {"value_cache", MLFeatureValue(MLMultiArray::initFilled({1, embed, 1, length}, MLMultiArrayDataType::Float16, 0.0f))},
            {"kv_cache_update_mask", MLFeatureValue(mask)},
            {"encoder_output_embeds", MLFeatureValue(encoderOutput)},
            {"decoder_key_padding_mask", MLFeatureValue(padding)},
        });
        const ComputePool::ThreadLimit limit(threads);
        return decoder_->prediction(input, options)->featureValue("logits")->multiArrayValue()->toFloatVector();
    }

    // How many stages a first step on `encoderOutput` begins.
    static int stagesOfAFirstStep(const MLMultiArray& encoderOutput) {
        std::atomic<int> stages{0};
        MLPredictionOptions counting;
        counting.stageBegins = [&] { ++stages; };
        firstStep(encoderOutput, threadCounts().back(), counting);
        return stages.load();
    }

    static inline std::unique_ptr<tandro::test::TempDir> folder_;
    static inline std::shared_ptr<MLModel> decoder_;
    static inline tools::WhisperDimensions dimensions_;
    static inline std::unique_ptr<MLMultiArray> encoderOutput_;
};

// A stop asked for as a stage begins ends the step there: no further stage begins and the
// prediction fails with the engine's stop (operation_canceled). Stops within the context leave
// nothing of it behind: a step after a stopped one computes the context anew and gives the
// logits of an uninterrupted step (the last bits may differ with the threads' split of the sums).
TEST_F(DecoderStopTest, AStopAskedForAsAStageBeginsEndsTheStepThere) {
    const MLMultiArray fresh = encoderOutput_->copy();
    const int firstStages = stagesOfAFirstStep(fresh);
    const int laterStages = stagesOfAFirstStep(fresh);  // the context is known by then
    const int contextStages = firstStages - laterStages;
    const int layers = dimensions_.decoderLayers;
    ASSERT_GE(contextStages, 2) << "the context asks the stop between its passes over the layers";
    ASSERT_GE(laterStages, layers) << "the step asks it before each of its layers";
    const std::vector<float> whole = firstStep(fresh, threadCounts().back());

    struct Case {
        const char* where;
        int stopAt;  // the stage as which the stop is asked for, counted from 1
        bool inContext;
    };
    const Case cases[] = {
        {"as the context begins", 1, true},
        {"as the context's last pass begins", contextStages, true},
        {"as the step's first layer begins", contextStages + 1, false},
        {"as the step's second layer begins", contextStages + 2, false},
        {"as the step's last stage begins", firstStages, false},
    };
    for (const std::size_t threads : threadCounts()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(threads) + " threads, stop " + c.where + " (stage " + std::to_string(c.stopAt) +
                         " of " + std::to_string(firstStages) + ")");
            // An encoder output of its own: the step computes its context.
            const MLMultiArray encoderOutput = encoderOutput_->copy();
            const std::size_t computedBefore = decoder_->encoderContextComputations();
            std::stop_source stop;
            std::atomic<int> begun{0};
            MLPredictionOptions options;
            options.stop = stop.get_token();
            options.stageBegins = [&] {
                if (++begun == c.stopAt) stop.request_stop();
            };
            try {
                firstStep(encoderOutput, threads, options);
                ADD_FAILURE() << "the step ran to its end";
            } catch (const MLPredictionStopped& stopped) {
                EXPECT_EQ(stopped.code(), std::make_error_code(std::errc::operation_canceled));
            }
            EXPECT_EQ(begun.load(), c.stopAt) << "stages began after the stop";

            const std::vector<float> after = firstStep(encoderOutput, threads);
            EXPECT_EQ(decoder_->encoderContextComputations() - computedBefore, c.inContext ? 2u : 1u)
                << "a context is computed anew exactly when its computation was stopped";
            ASSERT_EQ(after.size(), whole.size());
            double worst = 0.0;
            for (std::size_t i = 0; i < whole.size(); ++i) {
                worst = std::max(worst, std::abs(double(after[i]) - whole[i]) / (1.0 + std::abs(whole[i])));
            }
            EXPECT_LT(worst, 1e-3) << "the logits after a stopped step differ";
        }
    }
}

}  // namespace
}  // namespace murmelo
