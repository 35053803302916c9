/*
 * Runs the small generated models through MLModel and holds their results against plain loops in
 * double precision. Audio goes through the mel model and the encoder; its output then feeds the
 * decoder one token at a time, with CacheDriver carrying the key and value caches from step to
 * step. Further tests cover the lifetime of weights and encoder contexts, concurrent and urgent
 * work, and the errors for bad inputs and damaged folders. The models lie in a folder the suite
 * provides, so a test that alters one works on a copy of its own.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cctype>
#include <future>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/ml/compute_pool.h"
#include "platform/ml/float16.h"
#include "platform/ml/ml_dictionary_feature_provider.h"
#include "platform/ml/ml_error.h"
#include "platform/ml/ml_model.h"
#include "platform/ml/safetensors_file.h"
#include "platform/ml/work_priority.h"
#include "tests/platform/ml/whisper_reference.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_model_suite.h"
#include "tools/tiny_model_generator.h"
#include "tools/whisper_vocabulary.h"

namespace murmelo {
namespace {

namespace fs = std::filesystem;
using reference::Matrix;
using reference::Vector;

constexpr double kPi = 3.14159265358979323846;

// Plain-loop mel front end: reflect padding, periodic Hann, direct DFT, Slaney filters.
Matrix referenceMel(const std::vector<float>& audio, int melBins) {
    // A 400-sample transform has 400/2 + 1 = 201 distinct bins. The padding of 200, half a window,
    // centres frame t on sample t*160. A full input of 480000 samples gives 480000/160 = 3000
    // frames.
    const int n = static_cast<int>(audio.size()), fft = 400, hop = 160, pad = 200, bins = 201;
    const int frames = n / hop;
    // Reflection leaves the edge sample unrepeated: i = 0 gives j = -200 and reads sample 200, and
    // j = n reads n - 2. One reflection is enough only while the audio is longer than the padding.
    auto sample = [&](int i) {  // index into the padded signal
        int j = i - pad;
        if (j < 0) j = -j;
        if (j >= n) j = 2 * (n - 1) - j;
        return static_cast<double>(audio[static_cast<std::size_t>(j)]);
    };
    // The scale is linear up to 1000 Hz and logarithmic above; both branches give 15 at 1000 Hz,
    // so they join without a step. 440 Hz becomes 440*3/200 = 6.6.
    auto hzToMel = [](double hz) { return hz >= 1000 ? 15.0 + std::log(hz / 1000) / (std::log(6.4) / 27) : hz * 3 / 200; };
    auto melToHz = [](double mel) { return mel >= 15 ? 1000 * std::exp((std::log(6.4) / 27) * (mel - 15)) : mel * 200 / 3; };
    Matrix filters(static_cast<std::size_t>(melBins), Vector(bins));
    std::vector<double> points(static_cast<std::size_t>(melBins) + 2);
    // Filter m needs a left foot, a peak and a right foot: points m, m+1 and m+2. That is why 80
    // filters take 82 points, evenly spaced in mel from 0 to 8000 Hz.
    for (int i = 0; i < melBins + 2; ++i) points[static_cast<std::size_t>(i)] = melToHz(hzToMel(8000) * i / (melBins + 1));
    for (int m = 0; m < melBins; ++m)
        for (int k = 0; k < bins; ++k) {
            // Transform bin k stands for k*40 Hz, so bin 200 is 8000 Hz, half of the 16000 Hz
            // sample rate.
            const double f = k * 8000.0 / 200, l = points[m], c = points[m + 1], r = points[m + 2];
            // The smaller of the rising and falling slopes draws the triangle, and the maximum
            // with 0 cuts it off outside its feet. The factor 2/(r - l) gives each triangle an
            // area of 1, so wide high filters do not outweigh narrow low ones.
            filters[m][k] = std::max(0.0, std::min((f - l) / (c - l), (r - f) / (r - c))) * 2 / (r - l);
        }
    Matrix logMel(static_cast<std::size_t>(melBins), Vector(static_cast<std::size_t>(frames)));
    // The peak is taken over the whole recording, so the scaling at the end needs a pass of its
    // own after the last frame. The start value lies below any possible entry, since the logarithm
    // is floored at -10.
    double maximum = -1e30;
    Vector cosine(fft), sine(fft);
    // One period serves twice: as the transform's table and, through the cosine, as the window.
    // Dividing by 400 rather than 399 makes the window periodic.
    for (int i = 0; i < fft; ++i) {
        cosine[i] = std::cos(2 * kPi * i / fft);
        sine[i] = std::sin(2 * kPi * i / fft);
    }
    for (int t = 0; t < frames; ++t) {
        Vector power(bins), x(fft);
        for (int i = 0; i < fft; ++i) x[i] = sample(t * hop + i) * (0.5 - 0.5 * cosine[i]);
        for (int k = 0; k < bins; ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < fft; ++i) {
                // The angle repeats after 400 steps, so the product is reduced into the table: k =
                // 200, i = 399 gives 79800, and 79800 % 400 = 200, a cosine of -1.
                re += x[i] * cosine[(k * i) % fft];
                im -= x[i] * sine[(k * i) % fft];
            }
            power[k] = re * re + im * im;
        }
        for (int m = 0; m < melBins; ++m) {
            double sum = 0;
            for (int k = 0; k < bins; ++k) sum += filters[m][k] * power[k];
            // The floor of 1e-10 keeps the logarithm of pure silence finite, at -10.
            logMel[m][t] = std::log10(std::max(sum, 1e-10));
            maximum = std::max(maximum, logMel[m][t]);
        }
    }
    // Values more than 8 below the peak are raised to that floor, then shifted and scaled. With a
    // peak of 0, the peak becomes 1 and silence at -10 becomes (-8 + 4)/4 = -1.
    for (auto& row : logMel)
        for (double& v : row) v = (std::max(v, maximum - 8) + 4) / 4;
    return logMel;
}

// Fetches an output as an array. A missing feature is reported and an empty array returned, so the
// caller's own checks fail instead of an empty optional being read. EXPECT is used because ASSERT
// cannot return from a function with a result.
MLMultiArray featureArray(const std::shared_ptr<MLFeatureProvider>& provider, const std::string& name) {
    const auto value = provider->featureValue(name);
    EXPECT_TRUE(value.has_value()) << name;
    return value ? value->multiArrayValue().value_or(MLMultiArray()) : MLMultiArray();
}

// Largest |a - b| / (1 + |b|) over two equally long sequences.
double worstError(const std::vector<float>& actual, const Vector& expected) {
    // A length mismatch fails here without ending the test, so the loop below stops at the shorter
    // sequence.
    EXPECT_EQ(actual.size(), expected.size());
    double worst = 0;
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
        worst = std::max(worst, std::abs(actual[i] - expected[i]) / (1.0 + std::abs(expected[i])));
    // The 1 in the divisor makes the error absolute near zero and relative for large values: 0.001
    // against 0 gives 0.001, and 9.01 against 9 gives 0.01/10 = 0.001 as well.
    return worst;
}

// Shortcuts the tests share for making audio, running the mel model and encoder, and reordering
// the result for the reference. encode() loads models of its own, so tests that watch one
// particular encoder run that one themselves.
class MLRuntimeTest : public tandro::test::TinyModelSuite {
protected:
    static fs::path model(const std::string& name) { return modelFolder() / (name + ".mlmodelc"); }
    // Tests size their caches and drive the reference with these default dimensions, so they must
    // agree with the models in the suite's folder.
    static tools::WhisperDimensions dims() { return tools::TinyModelOptions{}.dimensions; }

    static std::vector<float> sine(double frequency, double seconds) {
        // The model takes a fixed window of 30 s * 16000 = 480000 samples. What follows the tone
        // stays zero; the tone must not be longer than the 30 seconds.
        std::vector<float> audio(480000, 0.0f);
        for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * 16000); ++i)
            audio[i] = static_cast<float>(0.5 * std::sin(2 * kPi * frequency * static_cast<double>(i) / 16000));
        return audio;
    }
    static MLMultiArray audioArray(const std::vector<float>& audio) {
        MLMultiArray array({static_cast<int>(audio.size())}, MLMultiArrayDataType::Float32);
        std::copy(audio.begin(), audio.end(), array.data<float>());
        return array;
    }
    // Runs the first two models of the chain. Both are local, so the returned array is used after
    // the models that made it are gone.
    static MLMultiArray encode(const std::vector<float>& audio) {
        const auto mel = MLModel::load(model("MelSpectrogram"));
        const auto encoder = MLModel::load(model("AudioEncoder"));
        MLDictionaryFeatureProvider melInput({{"audio", MLFeatureValue(audioArray(audio))}});
        const auto features = featureArray(mel->prediction(melInput), "melspectrogram_features");
        MLDictionaryFeatureProvider encoderInput({{"melspectrogram_features", MLFeatureValue(features)}});
        return featureArray(encoder->prediction(encoderInput), "encoder_output_embeds");
    }
    // The output lies channel by channel, with channel c at frame t under c*frames + t. The
    // reference decoder wants a row per frame, hence the transposition.
    static Matrix framesByWidth(const MLMultiArray& encoderOutput) {  // [1, width, 1, frames] -> [frames][width]
        const auto values = encoderOutput.toFloatVector();
        const int width = encoderOutput.shape()[1], frames = encoderOutput.shape()[3];
        Matrix out(static_cast<std::size_t>(frames), Vector(static_cast<std::size_t>(width)));
        for (int c = 0; c < width; ++c)
            for (int t = 0; t < frames; ++t) out[t][c] = values[static_cast<std::size_t>(c) * frames + t];
        return out;
    }
};

TEST_F(MLRuntimeTest, MelFeaturesOfASineMatchTheReference) {
    const auto audio = sine(440.0, 5.0);
    const auto mel = MLModel::load(model("MelSpectrogram"));
    MLDictionaryFeatureProvider input({{"audio", MLFeatureValue(audioArray(audio))}});
    const auto features = featureArray(mel->prediction(input), "melspectrogram_features");
    ASSERT_EQ(features.shape(), (std::vector<int>{1, 80, 1, 3000}));
    EXPECT_EQ(features.dataType(), MLMultiArrayDataType::Float16);

    // The reference rows are mel bins, so joining them end to end gives the order of the model's
    // [1, 80, 1, 3000] output, and the two can be compared element by element.
    const Matrix expected = referenceMel(audio, 80);
    Vector flat;
    for (const auto& row : expected) flat.insert(flat.end(), row.begin(), row.end());
    EXPECT_LT(worstError(features.toFloatVector(), flat), 2e-3);
    // The tone lands in the mel bin holding 440 Hz and the silent tail sits at the floor.
    const auto values = features.toFloatVector();
    // Frame 100 is 100*160/16000 = 1 s, inside the 5 s tone; frame 2900 is 29 s, well into the
    // silence.
    auto at = [&](int bin, int frame) { return values[static_cast<std::size_t>(bin) * 3000 + frame]; };
    int loudest = 0;
    for (int m = 1; m < 80; ++m) if (at(m, 100) > at(loudest, 100)) loudest = m;
    // 440 Hz is 6.6 mel and 8000 Hz about 45.2, so the points lie 45.2/81 = 0.56 apart and 440 Hz
    // falls near point 11.8. Filter m peaks at point m + 1, which puts the tone around bin 10 or
    // 11.
    EXPECT_NEAR(loudest, 10, 2);
    // Two different bins agree exactly here because both were raised to the same floor, 8 below
    // the peak.
    EXPECT_FLOAT_EQ(at(loudest, 2900), at(0, 2900));
}

TEST_F(MLRuntimeTest, EncoderOutputMatchesTheReference) {
    const auto mel = MLModel::load(model("MelSpectrogram"));
    const auto encoder = MLModel::load(model("AudioEncoder"));
    MLDictionaryFeatureProvider melInput({{"audio", MLFeatureValue(audioArray(sine(300.0, 12.0)))}});
    const auto features = featureArray(mel->prediction(melInput), "melspectrogram_features");
    MLDictionaryFeatureProvider encoderInput({{"melspectrogram_features", MLFeatureValue(features)}});

    const auto melValues = features.toFloatVector();
    // The reference encoder gets the mel model's own output rather than referenceMel's, so an
    // error of the mel stage cannot be taken for one of the encoder.
    Matrix melMatrix(80, Vector(3000));
    for (int m = 0; m < 80; ++m)
        for (int t = 0; t < 3000; ++t) melMatrix[m][t] = melValues[static_cast<std::size_t>(m) * 3000 + t];
    const auto weights = SafetensorsFile::open(model("AudioEncoder") / "weights.safetensors");
    const Matrix expected = reference::encode(weights, melMatrix, dims().encoderLayers, dims().encoderHeads);
    Vector flat;  // [width][frames] like the output
    // The reference returns a row per frame, while the model puts channels first, so the loops run
    // over channels outside and frames inside. The 1500 frames are half of the 3000 mel frames.
    for (int c = 0; c < 32; ++c)
        for (int t = 0; t < 1500; ++t) flat.push_back(expected[t][c]);
    // One thread, the whole-row products of two and the tiles of many: the
    // rows worked through in chunks and the hidden layer in halves each way.
    for (const std::size_t threads : {1u, 2u, 0u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        // The limit applies while this object lives, so each pass sets its own; 0 leaves the full
        // pool. The model and input stay the same, which leaves the division of the work as the
        // one difference between passes.
        const ComputePool::ThreadLimit limit(threads);
        const auto output = featureArray(encoder->prediction(encoderInput), "encoder_output_embeds");
        ASSERT_EQ(output.shape(), (std::vector<int>{1, 32, 1, 1500}));
        EXPECT_LT(worstError(output.toFloatVector(), flat), 4e-3);
    }
}

// Drives the decoder through the cache contract the way the engine does: one
// token per step, caches updated from the step's key and value outputs.
class CacheDriver {
public:
    // The layers' channels are stacked along the second dimension, so embed is width times layers.
    // Padding starts at -10000 throughout, which shuts out each position until step() opens it
    // with 0.
    CacheDriver(int embed, int length) : length_(length) {
        keyCache = MLMultiArray::initFilled({1, embed, 1, length}, MLMultiArrayDataType::Float16, 0.0f);
        valueCache = MLMultiArray::initFilled({1, embed, 1, length}, MLMultiArrayDataType::Float16, 0.0f);
        padding = MLMultiArray::initFilled({1, length}, MLMultiArrayDataType::Float16, -10000.0f);
    }
    // Writes a [1, E, 1, n] slice at positions p ..< p + n.
    void place(const MLMultiArray& keys, const MLMultiArray& values, int position) {
        // n is 1 for the update of a step and 3 for the prefill's tables; position + n must stay
        // within the cache length.
        const int embed = keys.shape()[1], n = keys.shape()[3];
        for (int e = 0; e < embed; ++e)
            for (int i = 0; i < n; ++i) {
                keyCache.setNumberAt({0, e, 0, position + i}, keys.numberAt({0, e, 0, i}));
                valueCache.setNumberAt({0, e, 0, position + i}, values.numberAt({0, e, 0, i}));
            }
    }
    std::shared_ptr<MLFeatureProvider> step(const MLModel& decoder, int token, int position, const MLMultiArray& encoderOutput) {
        // This mask is 1 at the step's own position alone, while the padding mask below is opened
        // for everything up to and including it. Opening a position twice changes nothing, so a
        // driver may repeat a step or start late on a cache filled by hand.
        auto mask = MLMultiArray::initFilled({1, length_}, MLMultiArrayDataType::Int32, 0);
        mask.setNumber(static_cast<std::size_t>(position), 1);
        for (int i = 0; i <= position; ++i) padding.setNumber(static_cast<std::size_t>(i), 0);
        MLDictionaryFeatureProvider input({{"input_ids", MLFeatureValue(MLMultiArray::initInt32({token}, 1))},
                                           {"cache_length", MLFeatureValue(MLMultiArray::initInt32({position}, 1))},
                                           {"key_cache", MLFeatureValue(keyCache)},
                                           {"value_cache", MLFeatureValue(valueCache)},
                                           {"kv_cache_update_mask", MLFeatureValue(mask)},
                                           {"encoder_output_embeds", MLFeatureValue(encoderOutput)},
                                           {"decoder_key_padding_mask", MLFeatureValue(padding)}});
        auto output = decoder.prediction(input);
        // The updates go in after the prediction, so a step finds the entries of the steps before
        // it but not its own. This is why positions have to be taken in order unless the cache was
        // filled beforehand.
        place(featureArray(output, "key_cache_updates"), featureArray(output, "value_cache_updates"), position);
        return output;
    }
    // Public so that a test can put prepared or deliberately wrong entries in before a step.
    MLMultiArray keyCache, valueCache, padding;

private:
    int length_;
};

TEST_F(MLRuntimeTest, DecoderLogitsFollowTheFullRecomputeStepByStep) {
    const auto d = dims();
    const auto vocabulary = tools::WhisperVocabulary::forSize(d.vocabulary);
    const auto decoder = MLModel::load(model("TextDecoder"));
    const auto encoderOutput = encode(sine(500.0, 8.0));
    const Matrix encoderFrames = framesByWidth(encoderOutput);
    const auto weights = SafetensorsFile::open(model("TextDecoder") / "weights.safetensors");

    const std::vector<int> tokens{vocabulary.startOfTranscript, vocabulary.languageBegin, vocabulary.transcribe,
                                  vocabulary.timeBegin, 440, 1234, 50000};
    CacheDriver driver(d.width * d.decoderLayers, d.maxTokenContext);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const auto output = driver.step(*decoder, tokens[i], static_cast<int>(i), encoderOutput);
        // The decoder sees one token and its caches, the reference the whole sequence so far.
        // Agreement therefore shows that the cached entries stand in for a full recompute; at step
        // 3 the reference works through 4 tokens.
        const std::vector<int> sequence(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(i + 1));
        const auto expected = reference::decode(weights, encoderFrames, sequence, d.decoderLayers, d.decoderHeads, d.alignmentHeads);

        const auto logits = featureArray(output, "logits");
        ASSERT_EQ(logits.shape(), (std::vector<int>{1, 1, d.vocabulary}));
        EXPECT_EQ(logits.dataType(), MLMultiArrayDataType::Float32);
        EXPECT_LT(worstError(logits.toFloatVector(), expected.logits), 1e-2);

        const auto alignment = featureArray(output, "alignment_heads_weights");
        ASSERT_EQ(alignment.shape(), (std::vector<int>{1, 1500}));
        EXPECT_LT(worstError(alignment.toFloatVector(), expected.alignment), 1e-3);

        // The reference gives the new keys layer by layer. Joined in layer order they match the
        // stacked channels of the cache update, which holds a single position.
        Vector keys;
        for (const auto& layer : expected.keys) keys.insert(keys.end(), layer.begin(), layer.end());
        EXPECT_LT(worstError(featureArray(output, "key_cache_updates").toFloatVector(), keys), 4e-3);
    }
    // Seven steps ran on the same encoder output, so a count above 1 would mean the context was
    // built again between steps.
    EXPECT_EQ(decoder->encoderContextComputations(), 1u) << "cross-attention context is computed once per encoder output";
}

// The logits come in their declared type: as floats written in place, each
// prediction into an array of its own that the next one leaves alone, or,
// declared as half floats, as the same values converted.
TEST_F(MLRuntimeTest, DecoderLogitsComeInTheDeclaredTypeEachPredictionInItsOwnArray) {
    const auto d = dims();
    const auto encoderOutput = encode(sine(500.0, 2.0));
    tandro::test::TempDir scratch;
    // The copy differs from the suite's decoder in its manifest alone. The weights are the same
    // bytes, so any difference in the logits beyond rounding comes from the declared output type.
    const fs::path halfDecoder = scratch / "TextDecoder.mlmodelc";
    fs::copy(model("TextDecoder"), halfDecoder);
    auto manifest = nlohmann::json::parse(tandro::test::readFile(halfDecoder / "model.json"));
    for (auto& output : manifest["outputs"]) {
        if (output["name"] == "logits") output["dataType"] = "Float16";
    }
    tandro::test::writeFile(halfDecoder / "model.json", manifest.dump());
    const auto decoder = MLModel::load(model("TextDecoder"));
    const auto halvesDecoder = MLModel::load(halfDecoder);

    // Each decoder gets a driver of its own, so its caches hold the updates it produced itself.
    CacheDriver floats(d.width * d.decoderLayers, d.maxTokenContext), halves(d.width * d.decoderLayers, d.maxTokenContext);
    const std::vector<int> tokens{50258, 440};
    std::vector<MLMultiArray> kept;
    std::vector<std::vector<float>> keptValues;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const auto logits = featureArray(floats.step(*decoder, tokens[i], static_cast<int>(i), encoderOutput), "logits");
        const auto halfLogits = featureArray(halves.step(*halvesDecoder, tokens[i], static_cast<int>(i), encoderOutput), "logits");
        ASSERT_EQ(logits.dataType(), MLMultiArrayDataType::Float32);
        ASSERT_EQ(halfLogits.dataType(), MLMultiArrayDataType::Float16);
        ASSERT_EQ(halfLogits.shape(), logits.shape());
        const std::vector<float> values = logits.toFloatVector();
        Vector expected(values.begin(), values.end());
        EXPECT_LT(worstError(halfLogits.toFloatVector(), expected), 1e-3);
        // Copying a multi-array shares its storage, so a later prediction that reused the buffer
        // would show through this copy. keptValues holds separate floats to compare it with.
        kept.push_back(logits);
        keptValues.push_back(values);
    }
    EXPECT_FALSE(kept[0].sharesStorageWith(kept[1]));
    EXPECT_EQ(kept[0].toFloatVector(), keptValues[0]) << "a later prediction wrote into an earlier one's logits";
    // Without this the check above would prove little: had both steps given equal logits,
    // overwriting the first array would go unnoticed.
    EXPECT_NE(keptValues[0], keptValues[1]);
}

// The caches are read where they lie, over the filled positions only: what lies
// beyond them (behind the padding mask) and the stale entry at the step's own
// position must not count. Cases: the first position (a single filled row), the
// middle, and the last position (the full cache).
TEST_F(MLRuntimeTest, DecoderAttendsOverTheFilledCacheOnly) {
    const auto d = dims();
    const auto decoder = MLModel::load(model("TextDecoder"));
    const auto weights = SafetensorsFile::open(model("TextDecoder") / "weights.safetensors");
    const auto encoderOutput = encode(sine(600.0, 4.0));
    const Matrix encoderFrames = framesByWidth(encoderOutput);
    const int embed = d.width * d.decoderLayers, length = d.maxTokenContext;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> value(-1.5, 1.5);
    for (const int position : {0, 9, length - 1}) {
        SCOPED_TRACE("position " + std::to_string(position));
        CacheDriver driver(embed, length);
        reference::PrefixCache prefix;
        // The reference's copy of the filled part, indexed by layer, position and channel. At
        // position 0 it has no rows, and the call below passes a null pointer instead.
        prefix.keys.assign(static_cast<std::size_t>(d.decoderLayers),
                           Matrix(static_cast<std::size_t>(position), Vector(static_cast<std::size_t>(d.width))));
        prefix.values = prefix.keys;
        for (int l = 0; l < d.decoderLayers; ++l)
            for (int p = 0; p < length; ++p)
                for (int c = 0; c < d.width; ++c) {
                    // Filled positions hold half-float values; the rest holds junk
                    // (infinity at the step's own position) that must be ignored.
                    const bool filled = p < position;
                    // Random values are rounded to half floats first, so the cache stores exactly
                    // what the reference is given. 60000 is still finite in that format and about
                    // 40000 times the largest real entry of 1.5.
                    const double key = filled ? halfToFloat(floatToHalf(static_cast<float>(value(random))))
                                              : (p == position ? INFINITY : 60000.0);
                    const double val = filled ? halfToFloat(floatToHalf(static_cast<float>(value(random)))) : -key;
                    // Layer l begins at channel l*width: with a width of 32, channel 5 of layer 1
                    // is row 37 of the cache.
                    driver.keyCache.setNumberAt({0, l * d.width + c, 0, p}, key);
                    driver.valueCache.setNumberAt({0, l * d.width + c, 0, p}, val);
                    if (filled) {
                        prefix.keys[l][p][c] = key;
                        prefix.values[l][p][c] = val;
                    }
                }
        std::vector<int> tokens(static_cast<std::size_t>(position) + 1);
        // The ids stay below 50000 and so inside the vocabulary of 51865. The decoder is given
        // only the last one: at position 9 that is 9*7919 = 71271, taken modulo 50000, so 21271.
        for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] = static_cast<int>((i * 7919) % 50000);
        // step() opens the padding mask for its own position as well, so the infinity there is not
        // hidden by the mask. Leaving it out is up to the decoder, which must use the step's new
        // key and value instead.
        const auto output = driver.step(*decoder, tokens.back(), position, encoderOutput);
        const auto expected = reference::decode(weights, encoderFrames, tokens, d.decoderLayers, d.decoderHeads,
                                                d.alignmentHeads, position > 0 ? &prefix : nullptr);
        EXPECT_LT(worstError(featureArray(output, "logits").toFloatVector(), expected.logits), 1e-2);
        EXPECT_LT(worstError(featureArray(output, "alignment_heads_weights").toFloatVector(), expected.alignment), 1e-3);
    }
}

// Heads wider than the default model's: the step splits a head's attention
// into blocks of channels (64 channels: four blocks; 24: the whole head) and
// hands the heads of a long cache to the workers. Same results as the plain
// loops on one thread and on all, at the first position and over a long cache.
TEST_F(MLRuntimeTest, DecoderOnWiderHeadsMatchesTheReferenceOnAnyThreadCount) {
    struct Geometry {
        int width, heads;
    };
    for (const Geometry geometry : {Geometry{128, 2}, Geometry{96, 4}}) {
        SCOPED_TRACE("width " + std::to_string(geometry.width) + ", heads " + std::to_string(geometry.heads));
        tandro::test::TempDir folder;
        tools::TinyModelOptions options;
        options.dimensions = tools::smallWhisperDimensions(geometry.width);
        options.dimensions.decoderHeads = options.dimensions.encoderHeads = geometry.heads;
        // The second number is the last index among the heads, 1 of 2 or 3 of 4, so the pair stays
        // valid for both geometries.
        options.dimensions.alignmentHeads = {{1, geometry.heads - 1}};
        options.withPrefill = false;
        options.withTokenizer = false;
        tools::writeTinyModel(folder.path(), options);
        const auto& d = options.dimensions;
        const auto decoder = MLModel::load(folder.path() / "TextDecoder.mlmodelc");
        const auto weights = SafetensorsFile::open(folder.path() / "TextDecoder.mlmodelc" / "weights.safetensors");

        std::mt19937 random(5);
        std::uniform_real_distribution<double> value(-1.0, 1.0);
        // Rounding to half floats first means that the arrays store the numbers exactly as the
        // reference receives them, which leaves no storage error in the comparison.
        auto half = [&] { return halfToFloat(floatToHalf(static_cast<float>(value(random)))); };
        // Random values stand in for an encoder run: the decoder needs just the right shape here,
        // and the test does not depend on the encoder.
        MLMultiArray encoderOutput({1, d.width, 1, d.encoderFrames}, MLMultiArrayDataType::Float16);
        for (std::size_t i = 0; i < encoderOutput.count(); ++i) encoderOutput.setNumber(i, half());
        const Matrix encoderFrames = framesByWidth(encoderOutput);

        const int embed = d.width * d.decoderLayers;
        for (const int position : {0, 150}) {
            CacheDriver driver(embed, d.maxTokenContext);
            reference::PrefixCache prefix;
            prefix.keys.assign(static_cast<std::size_t>(d.decoderLayers),
                               Matrix(static_cast<std::size_t>(position), Vector(static_cast<std::size_t>(d.width))));
            prefix.values = prefix.keys;
            for (int l = 0; l < d.decoderLayers; ++l)
                for (int p = 0; p < position; ++p)
                    for (int c = 0; c < d.width; ++c) {
                        prefix.keys[l][p][c] = half();
                        prefix.values[l][p][c] = half();
                        // Unlike the test before, positions past the filled ones keep the driver's
                        // zeros, since the subject here is how the attention is divided, not what
                        // it must ignore.
                        driver.keyCache.setNumberAt({0, l * d.width + c, 0, p}, prefix.keys[l][p][c]);
                        driver.valueCache.setNumberAt({0, l * d.width + c, 0, p}, prefix.values[l][p][c]);
                    }
            std::vector<int> tokens(static_cast<std::size_t>(position) + 1);
            for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] = static_cast<int>((i * 4099 + 17) % 50000);
            const auto expected = reference::decode(weights, encoderFrames, tokens, d.decoderLayers, d.decoderHeads,
                                                    d.alignmentHeads, position > 0 ? &prefix : nullptr);
            // Both passes repeat the same step on one driver. The first leaves its update at this
            // position, but a decoder does not read the old entry at its own position, so the same
            // expected values hold for the second.
            for (const std::size_t threads : {1u, 0u}) {
                SCOPED_TRACE("position " + std::to_string(position) + ", threads " + std::to_string(threads));
                const ComputePool::ThreadLimit limit(threads);
                const auto output = driver.step(*decoder, tokens.back(), position, encoderOutput);
                EXPECT_LT(worstError(featureArray(output, "logits").toFloatVector(), expected.logits), 1e-2);
                EXPECT_LT(worstError(featureArray(output, "alignment_heads_weights").toFloatVector(), expected.alignment),
                          1e-3);
            }
        }
    }
}

TEST_F(MLRuntimeTest, PrefillPlacesTheFirstPositionsAndDecodingContinuesAfterThem) {
    const auto d = dims();
    const auto vocabulary = tools::WhisperVocabulary::forSize(d.vocabulary);
    const auto decoder = MLModel::load(model("TextDecoder"));
    const auto prefill = MLModel::load(model("TextDecoderContextPrefill"));
    const auto weights = SafetensorsFile::open(model("TextDecoder") / "weights.safetensors");
    // An offset of 2 rather than 0 makes the prefill find the right row of its language table; the
    // first row would also come out of a lookup that ignored the language.
    const int german = vocabulary.languageBegin + 2;

    // Task 0 goes with the transcribe token in the prompt below; the two must agree, or the tables
    // would be compared with the keys of another prompt.
    MLDictionaryFeatureProvider prefillInput({{"task", MLFeatureValue(MLMultiArray::initInt32({0}, 1))},
                                              {"language", MLFeatureValue(MLMultiArray::initInt32({german}, 1))}});
    const auto prefilled = prefill->prediction(prefillInput);
    const auto keys = featureArray(prefilled, "key_cache_prefill");
    const auto values = featureArray(prefilled, "value_cache_prefill");
    const int embed = d.width * d.decoderLayers;
    ASSERT_EQ(keys.shape(), (std::vector<int>{1, embed, 1, 3}));

    // The tables hold the decoder's own keys and values of the prompt over a silent window.
    const Matrix silence(1500, Vector(static_cast<std::size_t>(d.width), 0.0));
    const std::vector<int> prompt{vocabulary.startOfTranscript, german, vocabulary.transcribe};
    reference::PrefixCache prefix;
    prefix.keys.assign(static_cast<std::size_t>(d.decoderLayers), Matrix(3, Vector(static_cast<std::size_t>(d.width))));
    prefix.values = prefix.keys;
    for (int p = 0; p < 3; ++p) {
        // Decoding the first p + 1 prompt tokens yields the keys of position p, so three runs of
        // growing length cover the three columns of the table. No alignment heads are asked for,
        // since only the keys are compared here.
        const auto step = reference::decode(weights, silence, std::vector<int>(prompt.begin(), prompt.begin() + p + 1),
                                            d.decoderLayers, d.decoderHeads, {});
        for (int l = 0; l < d.decoderLayers; ++l)
            for (int c = 0; c < d.width; ++c) {
                EXPECT_NEAR(keys.numberAt({0, l * d.width + c, 0, p}), step.keys[l][c], 2e-2 * (1 + std::abs(step.keys[l][c])));
                // The prefix takes the table's own entries, not the reference's. The decoder
                // continues from these, so the small differences allowed above do not add to the
                // error measured later.
                prefix.keys[l][p][c] = keys.numberAt({0, l * d.width + c, 0, p});
                prefix.values[l][p][c] = values.numberAt({0, l * d.width + c, 0, p});
            }
    }

    // Placed at positions 0..2, the decoder continues at position 3 with the real window.
    const auto encoderOutput = encode(sine(800.0, 3.0));
    const Matrix encoderFrames = framesByWidth(encoderOutput);
    CacheDriver driver(embed, d.maxTokenContext);
    // Placed before the first step, because a step reads the cache as it finds it. The padding
    // needs no care: the step at position 3 opens positions 0 to 3 together.
    driver.place(keys, values, 0);
    std::vector<int> tokens = prompt;
    for (int token : {vocabulary.noTimestamps, 321, 4321}) {
        // Read before the token is added, so the three tokens go to positions 3, 4 and 5.
        const int position = static_cast<int>(tokens.size());
        tokens.push_back(token);
        SCOPED_TRACE("position " + std::to_string(position));
        const auto output = driver.step(*decoder, token, position, encoderOutput);
        // The prefix stays at three positions while the tokens grow to six, so the reference
        // computes the positions after the prompt itself, and the decoder reads them from its
        // cache.
        const auto expected = reference::decode(weights, encoderFrames, tokens, d.decoderLayers, d.decoderHeads,
                                                d.alignmentHeads, &prefix);
        EXPECT_LT(worstError(featureArray(output, "logits").toFloatVector(), expected.logits), 1e-2);
        EXPECT_LT(worstError(featureArray(output, "alignment_heads_weights").toFloatVector(), expected.alignment), 1e-3);
    }

    // Token 12 lies outside the language tokens, so there is no table row for it; the prefill must
    // refuse it rather than read elsewhere.
    MLDictionaryFeatureProvider unknownLanguage({{"task", MLFeatureValue(MLMultiArray::initInt32({0}, 1))},
                                                 {"language", MLFeatureValue(MLMultiArray::initInt32({12}, 1))}});
    EXPECT_THROW(prefill->prediction(unknownLanguage), MLError);
}

// Kilobytes of the file's mappings resident in this process (from /proc/self/smaps).
std::size_t residentKilobytesOf(const fs::path& file) {
    std::ifstream maps("/proc/self/smaps");
    // The kernel lists resolved paths, so symbolic links in the temporary folder's path have to be
    // resolved before the names can match.
    const std::string name = fs::canonical(file).string();
    std::string line;
    bool inFile = false;
    std::size_t kilobytes = 0;
    while (std::getline(maps, line)) {
        // Tells a mapping's header from the fields below it. A header starts with a hexadecimal
        // address range, and its first colon, in the device number, comes after the first space.
        // In a field such as "Anonymous:   0 kB", which also begins with a hexadecimal digit, the
        // colon comes first.
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
            line.find(':') > line.find(' ')) {
            // The path ends the header line, so a suffix comparison is enough. Each new header
            // decides afresh, which ends the counting when another file's mapping follows.
            inFile = line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
        } else if (inFile && line.rfind("Rss:", 0) == 0) {
            // "Rss:" takes four characters; std::stoul skips the blanks after it and stops at "
            // kB". A file may be mapped in several pieces, so the sizes add up, and an unmapped
            // file gives 0.
            kilobytes += std::stoul(line.substr(4));
        }
    }
    return kilobytes;
}

// The process holds a model's weights only while the model has work: the
// encoder's while it runs, the decoder's from a step on an encoder output until
// the last output it knows goes away (the end of a window). A decoder that
// maps its weights in again gives the same logits.
TEST_F(MLRuntimeTest, WeightsStayInMemoryOnlyWhileTheirModelHasWork) {
    const auto d = dims();
    const fs::path encoderWeights = model("AudioEncoder") / "weights.safetensors";
    const fs::path decoderWeights = model("TextDecoder") / "weights.safetensors";
    // Rounded down to whole 4096-byte pages, so a partly filled last page is not demanded: a file
    // of 10000 bytes would count as 8192.
    const std::size_t wholeDecoder = fs::file_size(decoderWeights) / 4096 * 4096;
    ASSERT_GT(fs::file_size(encoderWeights), 4096u);
    ASSERT_GT(wholeDecoder, 4096u);
    const auto mel = MLModel::load(model("MelSpectrogram"));
    const auto encoder = MLModel::load(model("AudioEncoder"));
    const auto decoder = MLModel::load(model("TextDecoder"));
    // Uses this test's encoder, which stays loaded. A result of 0 resident kilobytes then means
    // that the weights were let go after the run, not that the model was destroyed.
    auto encodeHere = [&](double frequency) {
        MLDictionaryFeatureProvider melInput({{"audio", MLFeatureValue(audioArray(sine(frequency, 2.0)))}});
        MLDictionaryFeatureProvider encoderInput(
            {{"melspectrogram_features", MLFeatureValue(featureArray(mel->prediction(melInput), "melspectrogram_features"))}});
        return featureArray(encoder->prediction(encoderInput), "encoder_output_embeds");
    };
    // Returns plain floats, and the driver and its input end with the call. After it, the caller's
    // pointer is what keeps the encoder output alive.
    auto firstLogits = [&](const MLMultiArray& encoderOutput) {
        CacheDriver driver(d.width * d.decoderLayers, d.maxTokenContext);
        return featureArray(driver.step(*decoder, 50258, 0, encoderOutput), "logits").toFloatVector();
    };

    // Held through a pointer so that the test decides the moment at which the window ends.
    auto window = std::make_unique<MLMultiArray>(encodeHere(500.0));
    EXPECT_EQ(residentKilobytesOf(encoderWeights), 0u);
    const auto logits = firstLogits(*window);
    EXPECT_GE(residentKilobytesOf(decoderWeights) * 1024, wholeDecoder);
    window.reset();
    EXPECT_EQ(residentKilobytesOf(decoderWeights), 0u);

    // Two windows at once (two recordings): the weights stay while either is there.
    window = std::make_unique<MLMultiArray>(encodeHere(500.0));
    auto other = std::make_unique<MLMultiArray>(encodeHere(900.0));
    // The decoder's weights were out of memory a moment ago. The same tone must give exactly the
    // same logits once they are mapped in again.
    EXPECT_EQ(firstLogits(*window), logits);
    firstLogits(*other);
    // The first window ends while the second is still held, so the weights must stay; a decoder
    // that let go at the first ending would fail the next check.
    window.reset();
    EXPECT_GE(residentKilobytesOf(decoderWeights) * 1024, wholeDecoder);
    other.reset();
    EXPECT_EQ(residentKilobytesOf(decoderWeights), 0u);
}

TEST_F(MLRuntimeTest, ContextIsRecomputedOnlyForANewOrModifiedEncoderOutput) {
    const auto d = dims();
    const auto decoder = MLModel::load(model("TextDecoder"));
    auto encoderOutput = encode(sine(500.0, 2.0));
    CacheDriver driver(d.width * d.decoderLayers, d.maxTokenContext);
    const auto first = featureArray(driver.step(*decoder, 50258, 0, encoderOutput), "logits").toFloatVector();
    driver.step(*decoder, 50259, 1, encoderOutput);
    EXPECT_EQ(decoder->encoderContextComputations(), 1u);

    // Writing into the encoder output in place must not leave a stale context behind.
    encoderOutput.setNumber(0, encoderOutput.number(0) + 3.0);
    // A new driver has empty caches, so this step repeats the first one in token, position and
    // cache. The changed encoder output is the single difference that can explain other logits.
    CacheDriver fresh(d.width * d.decoderLayers, d.maxTokenContext);
    const auto changed = featureArray(fresh.step(*decoder, 50258, 0, encoderOutput), "logits").toFloatVector();
    EXPECT_EQ(decoder->encoderContextComputations(), 2u);
    EXPECT_NE(first, changed);

    CacheDriver other(d.width * d.decoderLayers, d.maxTokenContext);
    // The copy has equal values but storage of its own, and it still counts as new: a context
    // belongs to a particular array and its state, not to its contents.
    other.step(*decoder, 50258, 0, encoderOutput.copy());
    EXPECT_EQ(decoder->encoderContextComputations(), 3u);
}

TEST_F(MLRuntimeTest, ConcurrentPredictionsGiveTheSameResultsAsSerialOnes) {
    const auto d = dims();
    const auto decoder = MLModel::load(model("TextDecoder"));
    const auto encoder = MLModel::load(model("AudioEncoder"));
    const auto encoderOutputA = encode(sine(500.0, 2.0));
    const auto encoderOutputB = encode(sine(900.0, 2.0));
    // Each run has its own driver, so concurrent runs share the decoder and the encoder outputs
    // but no caches.
    auto run = [&](const MLMultiArray& encoderOutput) {
        CacheDriver driver(d.width * d.decoderLayers, d.maxTokenContext);
        std::vector<float> last;
        for (int i = 0; i < 4; ++i) last = featureArray(driver.step(*decoder, 50258 + i, i, encoderOutput), "logits").toFloatVector();
        return last;
    };
    const auto serialA = run(encoderOutputA), serialB = run(encoderOutputB);
    auto melInput = std::make_shared<MLDictionaryFeatureProvider>(
        std::map<std::string, MLFeatureValue>{{"audio", MLFeatureValue(audioArray(sine(200.0, 1.0)))}});
    const auto mel = MLModel::load(model("MelSpectrogram"));
    // Started before the threads and collected after they have joined, so the mel prediction may
    // overlap with the decoding. Its input is held by a shared pointer, which the pending call can
    // keep.
    auto pendingMel = mel->asyncPrediction(melInput);
    // Sized before the threads start: each thread writes its own element, which needs no lock as
    // long as the vector does not grow.
    std::vector<std::vector<float>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] { results[t] = run(t % 2 ? encoderOutputB : encoderOutputA); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(featureArray(pendingMel.get(), "melspectrogram_features").toFloatVector(),
              featureArray(mel->prediction(*melInput), "melspectrogram_features").toFloatVector());
    for (std::size_t t = 0; t < results.size(); ++t) EXPECT_EQ(results[t], t % 2 ? serialB : serialA) << t;
    // One context for each of the two encoder outputs, both built in the serial runs. Eight
    // threads switching between the outputs must find them still there, so keeping just the latest
    // would raise the count.
    EXPECT_EQ(decoder->encoderContextComputations(), 2u);

    // Encoders sharing the worker pool at once give the serial result.
    MLDictionaryFeatureProvider melInputs({{"audio", MLFeatureValue(audioArray(sine(700.0, 4.0)))}});
    const auto features = featureArray(mel->prediction(melInputs), "melspectrogram_features");
    MLDictionaryFeatureProvider encoderInput({{"melspectrogram_features", MLFeatureValue(features)}});
    const auto serialEncoding = featureArray(encoder->prediction(encoderInput), "encoder_output_embeds").toFloatVector();
    std::vector<std::vector<float>> encodings(4);
    // The joined thread objects have to go first, or the second loop would try to join them again,
    // which throws.
    threads.clear();
    for (std::size_t t = 0; t < encodings.size(); ++t)
        threads.emplace_back([&, t] { encodings[t] = featureArray(encoder->prediction(encoderInput), "encoder_output_embeds").toFloatVector(); });
    for (auto& thread : threads) thread.join();
    for (const auto& encoding : encodings) EXPECT_EQ(encoding, serialEncoding);
}

// A decoding that is not urgent waits before its next step while urgent work
// runs (which itself never waits), then goes on to the same results.
TEST_F(MLRuntimeTest, PredictionsOfOtherWorkWaitWhileUrgentWorkRuns) {
    const auto d = dims();
    const auto decoder = MLModel::load(model("TextDecoder"));
    const auto encoderOutput = encode(sine(500.0, 2.0));
    auto run = [&](std::atomic<int>* steps) {
        CacheDriver driver(d.width * d.decoderLayers, d.maxTokenContext);
        std::vector<float> last;
        for (int i = 0; i < 4; ++i) {
            last = featureArray(driver.step(*decoder, 50258 + i, i, encoderOutput), "logits").toFloatVector();
            if (steps) ++*steps;
        }
        return last;
    };
    const auto serial = run(nullptr);

    // Declared before the future on purpose: a future from std::async waits for its task when
    // destroyed, and locals go in reverse order, so the counter outlives the task that writes to
    // it.
    std::atomic<int> backgroundSteps{0};
    std::future<std::vector<float>> background;
    {
        // Urgent work lasts until the end of this block. Should the ASSERT below leave the test
        // early, this object goes before the future does, so the background run is released and
        // the future's wait can end.
        const WorkPriority::Urgent urgent;
        background = std::async(std::launch::async, [&] { return run(&backgroundSteps); });
        // Waits until the background thread has really reached its waiting point; otherwise a
        // count of 0 steps might only mean that it had not started. The limit of 60 seconds turns
        // a missing wait into a failure instead of a hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (WorkPriority::yieldingThreads() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_EQ(WorkPriority::yieldingThreads(), 1u);
        EXPECT_EQ(backgroundSteps.load(), 0) << "no step of the other work before the urgent work ends";
        EXPECT_EQ(run(nullptr), serial) << "the urgent work runs meanwhile";
        // Checked again after a complete urgent run of four steps: the background must not slip in
        // between two predictions of the urgent work.
        EXPECT_EQ(backgroundSteps.load(), 0);
    }
    // Outside the block the background may go on. Its result must equal the serial one, so the
    // wait must not disturb its caches or order of steps.
    EXPECT_EQ(background.get(), serial);
    EXPECT_EQ(backgroundSteps.load(), 4);
}

TEST_F(MLRuntimeTest, ModelDescribesItsDeclaredFeatures) {
    const auto decoder = MLModel::load(model("TextDecoder"));
    const auto& inputs = decoder->modelDescription().inputDescriptionsByName;
    EXPECT_EQ(inputs.size(), 7u);
    // 64 channels are two decoder layers of width 32, and 224 is the number of positions in the
    // cache.
    EXPECT_EQ(inputs.at("key_cache").multiArrayConstraint->shape, (std::vector<int>{1, 64, 1, 224}));
    EXPECT_EQ(inputs.at("key_cache").multiArrayConstraint->dataType, MLMultiArrayDataType::Float16);
    EXPECT_EQ(decoder->modelDescription().outputDescriptionsByName.at("logits").multiArrayConstraint->shape,
              (std::vector<int>{1, 1, 51865}));
    EXPECT_EQ(decoder->kind(), "textDecoder");
}

TEST_F(MLRuntimeTest, PredictionInputsAreCheckedAgainstTheDeclaration) {
    const auto encoder = MLModel::load(model("AudioEncoder"));
    struct Case {
        const char* label;
        // Without a value the input is left unset, which is how the "missing" case is made.
        std::optional<MLFeatureValue> value;
        const char* message;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "Prediction input 'melspectrogram_features' is missing"},
        {"not an array", MLFeatureValue::int64(3), "Prediction input 'melspectrogram_features' is not a multi-array"},
        {"wrong shape", MLFeatureValue(MLMultiArray({1, 80, 1, 2999}, MLMultiArrayDataType::Float16)),
         "Prediction input 'melspectrogram_features' has shape [1, 80, 1, 2999], the model expects [1, 80, 1, 3000]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MLDictionaryFeatureProvider input;
        if (c.value) input.set("melspectrogram_features", *c.value);
        try {
            encoder->prediction(input);
            ADD_FAILURE() << "expected an error";
        } catch (const MLError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The asynchronous form hands the same failure over through its future.
    auto pending = encoder->asyncPrediction(std::make_shared<MLDictionaryFeatureProvider>());
    // The call itself must not throw; the error waits in the future until get().
    EXPECT_THROW(pending.get(), MLError);

    const auto decoder = MLModel::load(model("TextDecoder"));
    CacheDriver driver(64, 224);
    // Ids run from 0 to 51864, so 51865, the size of the vocabulary, is the first that is invalid.
    EXPECT_THROW(driver.step(*decoder, 51865, 0, MLMultiArray({1, 32, 1, 1500}, MLMultiArrayDataType::Float16)), MLError);
    // The cache has positions 0 to 223. The driver writes its mask at the position before it calls
    // the model, so the check accepts any standard exception and leaves open which of the two
    // refuses.
    EXPECT_THROW(driver.step(*decoder, 1, 224, MLMultiArray({1, 32, 1, 1500}, MLMultiArrayDataType::Float16)), std::exception);
}

TEST_F(MLRuntimeTest, BrokenModelFoldersGiveClearErrors) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> damage;
        const char* expected;  // part of the message
    };
    // The edits search for text in the file, so that text must be present: with no match,
    // std::string::replace throws std::out_of_range instead of making the damage.
    auto rewrite = [](const fs::path& file, const std::function<std::string(std::string)>& edit) {
        tandro::test::writeFile(file, edit(tandro::test::readFile(file)));
    };
    // Most damages leave the rest of the file valid, so that one check alone can refuse it. A
    // safetensors file begins with the header's length in 8 bytes, lowest first: byte 6 changes
    // that length and byte 8 is the header's first character. Renaming the tensor swaps 7 letters
    // for 7, so the length still fits. The 16 GiB manifest is merely extended, and has to be
    // refused by its size.
    const Case cases[] = {
        {"no manifest", [](const fs::path& m) { fs::remove(m / "model.json"); }, "Model manifest not found at "},
        {"manifest not JSON", [&](const fs::path& m) { tandro::test::writeFile(m / "model.json", "{\"kind\": "); }, "not valid JSON ("},
        {"manifest nested 100,000 deep", [&](const fs::path& m) {
             // The brackets balance, so the text is valid JSON and its depth is the one reason to
             // refuse it.
             tandro::test::writeFile(m / "model.json", "{\"dimensions\": {\"d\": " + std::string(100000, '[') +
                                                           std::string(100000, ']') + "}}"); },
         "nested more than 64 levels deep"},
        {"manifest of 16 GiB (sparse)", [](const fs::path& m) { fs::resize_file(m / "model.json", std::uintmax_t{16} << 30); },
         "bytes long, more than the 1048576"},
        {"unknown kind", [&](const fs::path& m) { rewrite(m / "model.json", [](std::string s) { return s.replace(s.find("audioEncoder"), 12, "audioDecoder"); }); },
         "unknown model kind \"audioDecoder\""},
        {"declared shape off", [&](const fs::path& m) { rewrite(m / "model.json", [](std::string s) { return s.replace(s.find("1500"), 4, "1501"); }); },
         "output 'encoder_output_embeds' is declared as [1, 32, 1, 1501]"},
        {"no weights file", [](const fs::path& m) { fs::remove(m / "weights.safetensors"); }, "Model weights not found at "},
        {"weights truncated", [&](const fs::path& m) { rewrite(m / "weights.safetensors", [](std::string s) { return s.substr(0, s.size() / 2); }); },
         "lies outside the data"},
        {"header length garbage", [&](const fs::path& m) { rewrite(m / "weights.safetensors", [](std::string s) { s[6] = '\x7f'; return s; }); },
         "runs past the end of the file"},
        {"header not JSON", [&](const fs::path& m) { rewrite(m / "weights.safetensors", [](std::string s) { s[8] = '#'; return s; }); },
         "header is not valid JSON"},
        {"empty weights", [&](const fs::path& m) { tandro::test::writeFile(m / "weights.safetensors", "abc"); }, "too short"},
        {"feature flag of the wrong type", [&](const fs::path& m) { rewrite(m / "model.json", [](std::string s) {
             // Parsed and written again, so the manifest stays well formed and just the type of
             // one member is wrong.
             auto manifest = nlohmann::json::parse(s); manifest["inputs"][0]["optional"] = "yes"; return manifest.dump(); }); },
         "model.json: a member has the wrong type"},
        {"feature type a number", [&](const fs::path& m) { rewrite(m / "model.json", [](std::string s) {
             auto manifest = nlohmann::json::parse(s); manifest["outputs"][0]["type"] = 7; return manifest.dump(); }); },
         "model.json: a member has the wrong type"},
        {"tensor missing", [&](const fs::path& m) { rewrite(m / "weights.safetensors", [](std::string s) { return s.replace(s.find("encoder.conv2.bias"), 7, "ENCODER"); }); },
         "tensor 'encoder.conv2.bias' is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh copy for each case keeps the damages from adding up and leaves the suite's model
        // whole for the other tests.
        tandro::test::TempDir scratch;
        const fs::path copy = scratch / "AudioEncoder.mlmodelc";
        fs::copy(model("AudioEncoder"), copy);
        c.damage(copy);
        try {
            MLModel::load(copy);
            ADD_FAILURE() << "expected an error";
        } catch (const MLError& e) {
            // A part of the message is compared because the rest may hold the temporary folder's
            // path; the full text is printed when the check fails.
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    try {
        MLModel::load(modelFolder() / "Nothing.mlmodelc");
        ADD_FAILURE();
    } catch (const MLError& e) {
        EXPECT_EQ(std::string(e.what()), "Model file not found at " + (modelFolder() / "Nothing.mlmodelc").string());
    }
    try {
        // The tokenizer file does exist, so this reaches the check for a folder rather than the
        // one for a missing path.
        MLModel::load(modelFolder() / "tokenizer.json");
        ADD_FAILURE();
    } catch (const MLError& e) {
        EXPECT_EQ(std::string(e.what()), "Model at " + (modelFolder() / "tokenizer.json").string() +
                                             " is not a model folder (<Name>.mlmodelc)");
    }
}

}  // namespace
}  // namespace murmelo
