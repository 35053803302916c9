/*
 * Writes small Whisper checkpoints and checks them at three depths: the files and tensors on disk,
 * the weights after conversion to a model folder, and the text the engine transcribes with them.
 * The transcription tests follow the whole path from `writeWhisperCheckpoint` through
 * `convertWhisperCheckpoint` to a `Murmelo` engine working offline on a generated recording. That
 * recording says nothing: the sentence comes from the checkpoint, which is built to speak it. The
 * helpers at the top load tensors from either layout into maps by name, so that two folders can be
 * compared with one equality. A last test lists options that must be refused.
 */
#include "tools/whisper_checkpoint_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "engine/murmelo.h"
#include "platform/ml/safetensors_file.h"
#include "platform/tokenizer/bpe_tokenizer.h"
#include "tests/support/temp_dir.h"
#include "platform/model_repository/whisper_checkpoint_converter.h"
#include "tools/whisper_vocabulary.h"

namespace murmelo::tools {
namespace {

namespace fs = std::filesystem;

// Has no leading space, as the engine's result text has none; decoding the text tokens themselves
// gives the sentence with a space in front.
constexpr const char* kSentence = "thank you all for coming today.";

// A missing, empty or malformed file makes `parse` throw, which fails the calling test.
nlohmann::json readJson(const fs::path& file) {
    std::ifstream in(file);
    return nlohmann::json::parse(in);
}

// Mono 16-bit PCM at 16 kHz: a murmur of tones and noise, nothing a model could recognise.
void writeWav(const fs::path& file, double seconds) {
    // One sample per 1/16000 s: 3 seconds give 48000 samples, or 96000 bytes of data.
    const auto count = static_cast<std::uint32_t>(seconds * 16000);
    // The fixed seed repeats the same noise on each run, so a test does not depend on chance.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::string data;
    for (std::uint32_t i = 0; i < count; ++i) {
        const double t = i / 16000.0;
        // A 220 Hz tone that swells and fades with a 3 Hz sine, at most 0.3 in size, plus noise
        // with a deviation of 0.05.
        const float value = 0.3f * static_cast<float>(std::sin(2 * M_PI * 220 * t) * std::sin(2 * M_PI * 3 * t)) + noise(random);
        // Clamping comes before scaling, as a rare large noise value could otherwise leave the
        // 16-bit range. Full scale is 32767 on both sides.
        const auto sample = static_cast<std::int16_t>(std::clamp(value, -1.0f, 1.0f) * 32767);
        // WAV stores samples with the low byte first, whatever the byte order of the machine.
        data += static_cast<char>(sample & 0xFF);
        data += static_cast<char>((sample >> 8) & 0xFF);
    }
    // Each `char` conversion keeps the lowest eight bits of the shifted value, giving
    // little-endian fields.
    auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // The RIFF size counts what follows its own first 8 bytes: 36 more header bytes and the data,
    // so 96036 for 3 seconds. The format fields are PCM, one channel, 16000 samples and 32000
    // bytes per second, 2 bytes per frame and 16 bits per sample.
    const std::string header = "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) +
                               u16(1) + u32(16000) + u32(32000) + u16(2) + u16(16) + "data" +
                               u32(static_cast<std::uint32_t>(data.size()));
    tandro::test::writeFile(file, header + data);
}

// Model and tokenizer both come from `folder` and downloading is off, so a converted folder has to
// hold everything the engine needs.
MurmeloConfig offlineConfig(const fs::path& folder) {
    MurmeloConfig config;
    config.modelFolder = folder.string();
    config.tokenizerFolder = folder;
    config.load = true;
    config.download = false;
    config.verbose = false;
    return config;
}

// The mel bins do not follow from the vocabulary: a caller asking for 51866 tokens passes 128
// itself.
WhisperCheckpointOptions optionsFor(int vocabulary, int melBins = 80) {
    WhisperCheckpointOptions options;
    options.dimensions.vocabulary = vocabulary;
    options.dimensions.melBins = melBins;
    return options;
}

// Every tensor of a checkpoint, as floats, read from its single file or from the
// shards its index names.
std::map<std::string, std::vector<float>> checkpointTensors(const fs::path& folder) {
    std::map<std::string, std::vector<float>> tensors;
    auto readAll = [&](const fs::path& file) {
        const auto weights = SafetensorsFile::open(file);
        for (const auto& [name, tensor] : weights.tensors()) tensors[name] = weights.floats(name);
    };
    // The single file is looked for first; the index is read only when there is none.
    if (fs::exists(folder / "model.safetensors")) {
        readAll(folder / "model.safetensors");
        return tensors;
    }
    const auto index = readJson(folder / "model.safetensors.index.json");
    std::set<std::string> files;
    // Many tensors name the same shard, so the set leaves each file to be opened once.
    for (const auto& [name, file] : index["weight_map"].items()) files.insert(file.get<std::string>());
    for (const auto& file : files) {
        const auto weights = SafetensorsFile::open(folder / file);
        for (const auto& [name, tensor] : weights.tensors()) {
            // `value` gives an empty name for a tensor the index lacks, so that shows as a
            // mismatch here and not as an exception.
            EXPECT_EQ(index["weight_map"].value(name, ""), file) << name;
            EXPECT_FALSE(tensors.count(name)) << name << " is stored twice";
            tensors[name] = weights.floats(name);
        }
    }
    // The loop starts from the tensors in the shards and cannot notice an index entry without a
    // tensor; the equal counts rule that out.
    EXPECT_EQ(tensors.size(), index["weight_map"].size());
    return tensors;
}

// Merges both model parts into one map. Their names start with `encoder.` or `decoder.`, so
// neither part overwrites the other's tensors.
std::map<std::string, std::vector<float>> modelFolderTensors(const fs::path& folder) {
    std::map<std::string, std::vector<float>> tensors;
    for (const char* part : {"AudioEncoder", "TextDecoder"}) {
        const auto weights = SafetensorsFile::open(folder / (std::string(part) + ".mlmodelc") / "weights.safetensors");
        for (const auto& [name, tensor] : weights.tensors()) tensors[name] = weights.floats(name);
    }
    return tensors;
}

// ---- The public layout -------------------------------------------------------------------------

TEST(WhisperCheckpointWriterTest, WritesThePublicLayoutInEveryPrecisionAndSharding) {
    struct Case {
        int vocabulary;
        int melBins;
        CheckpointPrecision precision;
        int shards;
        bool tokenizerConfig;
        bool outputProjection;
    };
    // Three rows cover the three vocabulary sizes, both precisions, and one, two and three shards.
    // Only the last stores the output projection as a tensor of its own.
    for (const Case c : {Case{51864, 80, CheckpointPrecision::float32, 1, false, false},
                         Case{51865, 80, CheckpointPrecision::float16, 2, true, false},
                         Case{51866, 128, CheckpointPrecision::float16, 3, true, true}}) {
        SCOPED_TRACE(::testing::Message() << c.vocabulary << " tokens, " << c.shards << " shards");
        tandro::test::TempDir folder;
        auto options = optionsFor(c.vocabulary, c.melBins);
        options.precision = c.precision;
        options.shards = c.shards;
        options.tokenizerConfig = c.tokenizerConfig;
        options.storeOutputProjection = c.outputProjection;
        const auto written = writeWhisperCheckpoint(folder.path(), options);

        std::vector<std::string> expected{"config.json", "generation_config.json", "tokenizer.json"};
        if (c.tokenizerConfig) expected.push_back("tokenizer_config.json");
        if (c.shards == 1) {
            expected.push_back("model.safetensors");
        } else {
            // The padding is for one digit, so this builds right names for up to 9 shards: the
            // second of three is model-00002-of-00003.safetensors.
            for (int i = 1; i <= c.shards; ++i) expected.push_back("model-0000" + std::to_string(i) + "-of-0000" + std::to_string(c.shards) + ".safetensors");
            expected.push_back("model.safetensors.index.json");
        }
        // The reported list has to be in plain byte order, where "-" comes before ".": the shards
        // precede model.safetensors.index.json. The directory listing has no order of its own and
        // is sorted below.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(written.files, expected);
        std::vector<std::string> onDisk;
        for (const auto& entry : fs::directory_iterator(folder.path())) onDisk.push_back(entry.path().filename().string());
        std::sort(onDisk.begin(), onDisk.end());
        EXPECT_EQ(onDisk, expected);
        // These options set no sentence, so there are no tokens to report.
        EXPECT_TRUE(written.tokens.empty());
        // The in-memory form holds the same files, byte for byte, and leaves nothing behind.
        tandro::test::TempDir scratch;
        const char* oldTemp = std::getenv("TMPDIR");
        // The value is copied because `setenv` may invalidate the pointer `getenv` returned. An
        // unset variable is remembered as such and unset again afterwards, since an empty value
        // would not be the same thing.
        const std::optional<std::string> savedTemp = oldTemp ? std::optional<std::string>(oldTemp) : std::nullopt;
        ::setenv("TMPDIR", scratch.path().c_str(), 1);
        // With TMPDIR pointing at an empty folder of its own, a temporary file left behind would
        // be found there. The variable is restored directly after the call, before anything else
        // can use it.
        const auto files = whisperCheckpointFiles(options);
        if (savedTemp) ::setenv("TMPDIR", savedTemp->c_str(), 1);
        else ::unsetenv("TMPDIR");
        EXPECT_TRUE(fs::is_empty(scratch.path()));
        std::vector<std::string> names;
        for (const auto& [name, bytes] : files) {
            names.push_back(name);
            EXPECT_EQ(bytes, tandro::test::readFile(folder / name)) << name;
        }
        // Comparing with the sorted list checks that no file is missing or extra, which the loop
        // over `files` alone would not show.
        EXPECT_EQ(names, expected);

        const auto config = readJson(folder / "config.json");
        const auto& d = options.dimensions;
        EXPECT_EQ(config["d_model"], d.width);
        EXPECT_EQ(config["encoder_layers"], d.encoderLayers);
        EXPECT_EQ(config["decoder_attention_heads"], d.decoderHeads);
        EXPECT_EQ(config["decoder_ffn_dim"], d.ffnWidth);
        EXPECT_EQ(config["num_mel_bins"], c.melBins);
        EXPECT_EQ(config["vocab_size"], c.vocabulary);
        EXPECT_EQ(config["max_source_positions"], 1500);
        EXPECT_EQ(config["max_target_positions"], 448);
        EXPECT_EQ(config["torch_dtype"], c.precision == CheckpointPrecision::float16 ? "float16" : "float32");
        EXPECT_EQ(readJson(folder / "generation_config.json")["alignment_heads"], nlohmann::json({{1, 0}, {1, 1}}));
        if (c.tokenizerConfig) {
            EXPECT_EQ(readJson(folder / "tokenizer_config.json")["eos_token"], "<|endoftext|>");
        }

        // The special tokens sit where this vocabulary size puts them.
        const auto vocabulary = WhisperVocabulary::forSize(c.vocabulary);
        const auto tokenizer = tandro::BpeTokenizer::fromFile(folder / "tokenizer.json");
        EXPECT_EQ(tokenizer->vocabularySize(), static_cast<std::size_t>(c.vocabulary));
        EXPECT_EQ(tokenizer->tokenToId("<|startoftranscript|>"), vocabulary.startOfTranscript);
        EXPECT_EQ(tokenizer->tokenToId("<|0.00|>"), vocabulary.timeBegin);

        // Public tensor names, shapes and the stored precision.
        const auto tensors = checkpointTensors(folder.path());
        for (const char* name : {"model.encoder.conv1.weight", "model.encoder.conv2.bias", "model.encoder.embed_positions.weight",
                                 "model.encoder.layers.1.self_attn.k_proj.weight", "model.encoder.layers.0.fc2.bias",
                                 "model.encoder.layer_norm.weight", "model.decoder.embed_tokens.weight",
                                 "model.decoder.embed_positions.weight", "model.decoder.layers.1.encoder_attn.out_proj.bias",
                                 "model.decoder.layers.0.encoder_attn_layer_norm.weight",
                                 "model.decoder.layers.1.self_attn.q_proj.bias", "model.decoder.layers.1.fc1.weight",
                                 "model.decoder.layers.0.final_layer_norm.bias", "model.decoder.layer_norm.bias"}) {
            EXPECT_TRUE(tensors.count(name)) << name;
        }
        // Whisper's key projections have no bias, unlike its query, value and output projections.
        EXPECT_FALSE(tensors.count("model.decoder.layers.0.self_attn.k_proj.bias"));
        // The encoder has 7 tensors outside its layers and 15 in each of 2 layers. The decoder has
        // 4 and 24, as its layers add cross-attention with 7 tensors and its layer norm with 2.
        // That makes 7 + 30 + 4 + 48 = 89, or 90 with a stored output projection.
        EXPECT_EQ(tensors.size(), 7u + 15u * 2 + 4u + 24u * 2 + (c.outputProjection ? 1u : 0u));
        if (c.outputProjection) {
            EXPECT_EQ(tensors.at("proj_out.weight"), tensors.at("model.decoder.embed_tokens.weight"));
        } else {
            EXPECT_FALSE(tensors.count("proj_out.weight"));
        }
        // One weight for each output channel, mel bin and position of a kernel 3 wide.
        EXPECT_EQ(tensors.at("model.encoder.conv1.weight").size(), static_cast<std::size_t>(d.width * c.melBins * 3));
        EXPECT_EQ(tensors.at("model.decoder.embed_tokens.weight").size(), static_cast<std::size_t>(c.vocabulary * d.width));
        const auto first = c.shards == 1 ? folder / "model.safetensors" : folder / ("model-00001-of-0000" + std::to_string(c.shards) + ".safetensors");
        // The type is read from the file itself, because `checkpointTensors` has already turned
        // either precision into floats.
        const auto file = SafetensorsFile::open(first);
        for (const auto& [name, tensor] : file.tensors()) {
            EXPECT_EQ(tensor.dtype, c.precision == CheckpointPrecision::float16 ? "F16" : "F32") << name;
        }
    }
}

TEST(WhisperCheckpointWriterTest, ShardedHalfFloatCheckpointHoldsAndConvertsToTheSameWeights) {
    tandro::test::TempDir single, sharded, singleModel, shardedModel;
    // The same options serve both writes. Only precision and sharding change in between, so the
    // weights have to be equal.
    auto options = optionsFor(51865);
    options.sentence = kSentence;
    writeWhisperCheckpoint(single.path(), options);
    options.precision = CheckpointPrecision::float16;
    options.shards = 3;
    writeWhisperCheckpoint(sharded.path(), options);

    const auto expected = checkpointTensors(single.path());
    // This is an exact comparison of full with half precision, so it holds only while each weight
    // the writer makes can be represented as a half float.
    EXPECT_EQ(checkpointTensors(sharded.path()), expected);

    // Every checkpoint weight arrives in the model folder, under its name without "model.".
    tandro::convertWhisperCheckpoint(single.path(), singleModel.path());
    const auto converted = modelFolderTensors(singleModel.path());
    EXPECT_EQ(converted.size(), expected.size());
    for (const auto& [name, values] : expected) {
        // "model." is six characters: model.decoder.layer_norm.bias becomes
        // decoder.layer_norm.bias. The cut suits only names with that prefix, so these options
        // must not store proj_out.weight.
        const auto local = name.substr(6);
        // Stops the test on a missing name, as `at` on the next line would throw without saying
        // which one.
        ASSERT_TRUE(converted.count(local)) << local;
        EXPECT_EQ(converted.at(local), values) << local;
    }

    tandro::convertWhisperCheckpoint(sharded.path(), shardedModel.path());
    // Equal maps mean that neither the shards nor the half precision leave a trace in the
    // converted model.
    EXPECT_EQ(modelFolderTensors(shardedModel.path()), converted);
}

// ---- A checkpoint that speaks ------------------------------------------------------------------

TEST(WhisperCheckpointWriterTest, ConvertedSpeakingCheckpointTranscribesItsSentence) {
    tandro::test::TempDir audio;
    const auto wav = audio / "murmur.wav";
    writeWav(wav, 3.0);
    struct Case {
        int vocabulary;
        int melBins;
        std::optional<DecodingOptions> options;
    };
    // With no prompt prefilled and detection on, the language has to come from the model. The
    // expected result is nevertheless the same as with the defaults.
    DecodingOptions detecting;
    detecting.usePrefillPrompt = false;
    detecting.detectLanguage = true;
    for (const Case& c : {Case{51864, 80, std::nullopt}, Case{51865, 80, std::nullopt}, Case{51865, 80, detecting},
                          Case{51866, 128, std::nullopt}}) {
        SCOPED_TRACE(::testing::Message() << c.vocabulary << " tokens, " << (c.options ? "detecting the language" : "defaults"));
        tandro::test::TempDir checkpoint, model;
        auto options = optionsFor(c.vocabulary, c.melBins);
        options.sentence = kSentence;
        // Lies inside the 3 second recording and becomes the end time of the one segment expected
        // below.
        options.sentenceEndSeconds = 2.5f;
        const auto written = writeWhisperCheckpoint(checkpoint.path(), options);
        const auto vocabulary = WhisperVocabulary::forSize(c.vocabulary);
        // The shortest sequence has a start token, an opening timestamp, one text token, a closing
        // timestamp and an end token. The assertion also guards `front` and `back`.
        ASSERT_GE(written.tokens.size(), 5u);
        EXPECT_EQ(written.tokens.front(), vocabulary.startOfTranscript);
        EXPECT_EQ(written.tokens.back(), vocabulary.endOfText);

        tandro::convertWhisperCheckpoint(checkpoint.path(), model.path());
        Murmelo engine(offlineConfig(model.path()));
        const auto results = engine.transcribeFile(wav.string(), c.options);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]->text(), kSentence);
        EXPECT_EQ(results[0]->language(), "en");
        const auto segments = results[0]->segments();
        ASSERT_EQ(segments.size(), 1u);
        const auto& segment = segments[0];
        // The engine must produce exactly the sequence the writer reported, special tokens and
        // timestamps included.
        EXPECT_EQ(segment.tokens, written.tokens);
        EXPECT_FLOAT_EQ(segment.start, 0.0f);
        EXPECT_FLOAT_EQ(segment.end, 2.5f);
        EXPECT_LT(segment.noSpeechProb, 1e-3f);
        // An average above -0.01 means the chosen tokens had a probability of about 99% or more,
        // taken as a geometric mean.
        EXPECT_GT(segment.avgLogprob, -0.01f);
        EXPECT_EQ(segment.temperature, 0.0f);  // no fallback
        std::vector<int> text;
        for (int token : segment.tokens) {
            // Text tokens have ids below <|endoftext|>; the other special tokens and the
            // timestamps lie above it, so this one test removes them all.
            if (token < vocabulary.endOfText) text.push_back(token);
        }
        EXPECT_EQ(engine.tokenizer()->decode(text), std::string(" ") + kSentence);
    }
}

// The decoder is unsure of the first word only (about -2.1, below the default first-token
// threshold of -1.5): no temperature passes the first-token test, yet the window keeps the whole
// sentence, decoded greedily to its end, with that decoding's average log-probability.
TEST(WhisperCheckpointWriterTest, UnsureFirstWordStillTranscribesTheWholeSentence) {
    tandro::test::TempDir audio;
    const auto wav = audio / "murmur.wav";
    writeWav(wav, 3.0);
    for (const int vocabularySize : {51864, 51865, 51866}) {
        SCOPED_TRACE(::testing::Message() << vocabularySize << " tokens");
        tandro::test::TempDir checkpoint, model;
        auto options = optionsFor(vocabularySize, vocabularySize == 51866 ? 128 : 80);
        options.sentence = kSentence;
        options.sentenceEndSeconds = 2.5f;
        // A log-probability of -2.1 is a probability of about 0.12; the threshold of -1.5
        // corresponds to about 0.22.
        options.firstWordLogProb = -2.1f;
        const auto written = writeWhisperCheckpoint(checkpoint.path(), options);
        tandro::convertWhisperCheckpoint(checkpoint.path(), model.path());
        Murmelo engine(offlineConfig(model.path()));

        const auto results = engine.transcribeFile(wav.string());  // the default options
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0]->text(), kSentence);
        EXPECT_EQ(results[0]->timings().totalDecodingFallbacks, 5) << "six failed temperatures are five fallbacks";
        const auto segments = results[0]->segments();
        ASSERT_EQ(segments.size(), 1u);
        const auto& segment = segments[0];
        // Has to hold before going on, since the positions worked out below rely on this sequence.
        ASSERT_EQ(segment.tokens, written.tokens);
        EXPECT_EQ(segment.temperature, 0.0f) << "the greedy decoding is kept";

        // The first word follows <|0.00|>.
        const auto vocabulary = WhisperVocabulary::forSize(vocabularySize);
        // Index of the token after <|0.00|>: with the timestamp at index 3, `first` is 4. It is
        // searched for because the number of prompt tokens before it need not be the same for each
        // vocabulary.
        const auto first = static_cast<std::size_t>(
            std::find(segment.tokens.begin(), segment.tokens.end(), vocabulary.timeBegin) - segment.tokens.begin() + 1);
        // Each token has its own table of log-probabilities by id, so one index must serve both
        // lists.
        ASSERT_EQ(segment.tokenLogProbs.size(), segment.tokens.size());
        const float firstLogProb = segment.tokenLogProbs[first].at(segment.tokens[first]);
        EXPECT_LT(firstLogProb, -1.5f);
        // The two bounds leave 0.6 on either side of the requested -2.1.
        EXPECT_GT(firstLogProb, -2.7f);
        // The window's average is over the tokens the model chose: from <|0.00|> (its own
        // choice at the last prompt position, as nothing is prefilled) to the end.
        float sum = 0.0f;
        // Starting one before `first` takes in the timestamp. With 12 tokens and `first` at 4,
        // indexes 3 to 11 are summed, which are the 12 - 4 + 1 = 9 tokens the average divides by.
        for (std::size_t i = first - 1; i < segment.tokens.size(); ++i) {
            const float logProb = segment.tokenLogProbs[i].at(segment.tokens[i]);
            if (i != first) {
                EXPECT_GT(logProb, -0.01f) << "token " << i << " is certain";
            }
            sum += logProb;
        }
        EXPECT_NEAR(segment.avgLogprob, sum / static_cast<float>(segment.tokens.size() - first + 1), 1e-4f);
        // With the other tokens near 0, the average is about -2.1 divided by the token count:
        // -0.23 for 9 tokens, and below -0.05 for anything under 42.
        EXPECT_LT(segment.avgLogprob, -0.05f) << "the unsure first word shows in the average";
    }
}

TEST(WhisperCheckpointWriterTest, RefusesWhatNoCheckpointCanHold) {
    struct Case {
        const char* what;
        WhisperCheckpointOptions options;
    };
    // Each entry starts from options that are valid for 51865 tokens and spoils one thing, so the
    // refusal can be traced to that. The first entry spoils the vocabulary size itself.
    std::vector<Case> cases;
    cases.push_back({"unknown vocabulary", optionsFor(50000)});
    auto noShards = optionsFor(51865);
    noShards.shards = 0;
    cases.push_back({"no shards", noShards});
    auto tooManyShards = optionsFor(51865);
    // Far above the 89 tensors of a checkpoint with two encoder and two decoder layers, so some
    // shards would have nothing to hold.
    tooManyShards.shards = 1000;
    cases.push_back({"more shards than tensors", tooManyShards});
    auto special = optionsFor(51865);
    special.sentence = "hello <|en|> world";
    cases.push_back({"special tokens in the sentence", special});
    auto empty = optionsFor(51865);
    // An empty sentence is not the same as none: options without a sentence are accepted, a
    // sentence without words is not.
    empty.sentence = "";
    cases.push_back({"empty sentence", empty});
    auto narrow = optionsFor(51865);
    narrow.dimensions.width = 8;
    // Two heads divide a width of 8 evenly, so the heads give no reason for a refusal and the
    // number of distinct tokens in the sentence is what remains.
    narrow.dimensions.encoderHeads = narrow.dimensions.decoderHeads = 2;
    narrow.sentence = kSentence;
    cases.push_back({"more distinct tokens than the width", narrow});
    auto late = optionsFor(51865);
    late.sentence = kSentence;
    // The last timestamp token is <|30.00|>, so no token could close the sentence at 30.5 s.
    late.sentenceEndSeconds = 30.5f;
    cases.push_back({"closing timestamp past the window", late});
    auto early = optionsFor(51865);
    early.sentence = kSentence;
    // The sentence opens with <|0.00|>, so an end at 0 would leave it no duration.
    early.sentenceEndSeconds = 0.0f;
    cases.push_back({"closing timestamp at the start", early});
    // A log-probability of 0 would mean certainty and -11 is too unlikely; both must be refused,
    // while the -2.1 used above is accepted.
    for (const float logProb : {0.0f, -11.0f}) {
        auto unsure = optionsFor(51865);
        unsure.sentence = kSentence;
        unsure.firstWordLogProb = logProb;
        cases.push_back({"first word's log-probability out of range", unsure});
    }
    // There is no first word to be unsure of when no sentence is set, so the combination is
    // refused and not ignored.
    auto unsureSilence = optionsFor(51865);
    unsureSilence.firstWordLogProb = -2.0f;
    cases.push_back({"first word's log-probability without a sentence", unsureSilence});
    for (const auto& c : cases) {
        tandro::test::TempDir folder;
        // Only `std::invalid_argument` counts; another exception type, such as one from a failed
        // write, fails the test and prints the case's description.
        EXPECT_THROW(writeWhisperCheckpoint(folder.path(), c.options), std::invalid_argument) << c.what;
    }
}

}  // namespace
}  // namespace murmelo::tools
