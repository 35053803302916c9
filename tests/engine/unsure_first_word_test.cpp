#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/murmelo.h"
#include "platform/model_repository/whisper_checkpoint_converter.h"
#include "tests/engine/audio_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tools/whisper_checkpoint_writer.h"

namespace murmelo {
namespace {

// Windows whose model is unsure of the first word (below the default first-token threshold of
// -1.5) fail the first-token test at every temperature. The window is then decoded again at
// every temperature without that test, and the compression-ratio and log-probability tests
// decide which decoding it keeps, as for any window. Decoded by the engine with its default
// options from a converted checkpoint designed to speak the sentence.
TEST(UnsureFirstWordTest, TheOtherDecodingTestsStillChooseWhatTheWindowKeeps) {
    struct Case {
        const char* what;
        std::string sentence;
        float firstWordLogProb;
        bool wholeSentence;  // the sentence passes the other tests: kept greedily, whole
    };
    const std::string once = "thank you all for coming today.";
    const Case cases[] = {
        {"sure of the rest", once, -2.1f, true},
        // Repeated five times: a greedy decoding that loops (compression ratio near 4). The same at
        // every temperature, as the model is sure of every later word.
        {"repeats itself", once + " " + once + " " + once + " " + once + " " + once, -2.1f, false},
    };

    tandro::test::TempDir audio;
    const auto wav = audio / "speech.wav";
    test::writeWavFloat(wav, 16000, {test::chirp(200.0, 3000.0, 3.0, 16000.0, 0.3f)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tandro::test::TempDir checkpoint, model;
        tools::WhisperCheckpointOptions options;
        options.sentence = c.sentence;
        options.sentenceEndSeconds = 2.5f;
        options.firstWordLogProb = c.firstWordLogProb;
        tools::writeWhisperCheckpoint(checkpoint.path(), options);
        tandro::convertWhisperCheckpoint(checkpoint.path(), model.path());
        MurmeloConfig config;
        config.modelFolder = model.path().string();
        config.tokenizerFolder = model.path();
        config.load = true;
        config.download = false;
        config.verbose = false;
        Murmelo engine(config);

        const auto results = engine.transcribeFile(wav.string());
        ASSERT_EQ(results.size(), 1u);
        const auto segments = results[0]->segments();
        ASSERT_FALSE(segments.empty());
        const DecodingOptions defaults;
        if (c.wholeSentence) {
            EXPECT_EQ(results[0]->text(), c.sentence);
            ASSERT_EQ(segments.size(), 1u);
            EXPECT_EQ(segments[0].temperature, 0.0f) << "the greedy decoding is kept";
            EXPECT_EQ(results[0]->timings().totalDecodingFallbacks, 5) << "six temperatures refused for the first word";
            EXPECT_LE(segments[0].compressionRatio, *defaults.compressionRatioThreshold);
            EXPECT_GE(segments[0].avgLogprob, *defaults.logProbThreshold);
            continue;
        }
        // Not the greedy decoding that fails the tests, but the last temperature's, as any window
        // failing them at every temperature keeps. (The first token drawn there may be another,
        // a timestamp even, which splits the window's text in two segments.)
        EXPECT_EQ(results[0]->timings().totalDecodingFallbacks, 10)
            << "five for the first word, five more decoding again without that test";
        for (const auto& segment : segments) {
            EXPECT_EQ(segment.temperature, 1.0f);
            EXPECT_TRUE(segment.compressionRatio > *defaults.compressionRatioThreshold ||
                        segment.avgLogprob < *defaults.logProbThreshold)
                << "compression ratio " << segment.compressionRatio << ", average log-probability " << segment.avgLogprob;
        }
    }
}

}  // namespace
}  // namespace murmelo
