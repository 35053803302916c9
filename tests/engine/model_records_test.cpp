/*
 * Checks the typed records that carry arrays into and out of the models, from both sides. Input
 * records are filled with arrays and then asked for them by feature name; output records are built
 * from arrays or wrap a feature provider, and are read through typed accessors. A required output
 * that cannot be read raises a WhisperError whose kind depends on the record, while the optional
 * alignment_heads_weights answers with an empty value. One-element arrays holding known numbers
 * show which field or feature an answer came from.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/models/audio_encoder_input.h"
#include "engine/models/audio_encoder_output.h"
#include "engine/models/mel_spectrogram_input.h"
#include "engine/models/mel_spectrogram_output.h"
#include "engine/models/text_decoder_cache_prefill_input.h"
#include "engine/models/text_decoder_cache_prefill_output.h"
#include "engine/models/text_decoder_input.h"
#include "engine/models/text_decoder_output.h"
#include "engine/whisper_error.h"
#include "platform/ml/ml_dictionary_feature_provider.h"

namespace murmelo {
namespace {

// An Int32 array holding one element. Giving each argument its own number makes a mix-up of fields
// visible: the fifth argument below comes back as 5.0 under kv_cache_update_mask.
MLMultiArray scalar(int value) { return MLMultiArray::initInt32({value}, 1); }

TEST(ModelRecordsTest, InputRecordsAnswerTheirFieldsByExactName) {
    TextDecoderInput decoder(scalar(1), scalar(2), scalar(3), scalar(4), scalar(5), scalar(6), scalar(7));
    EXPECT_EQ(decoder.featureNames().size(), 7u);
    const auto mask = decoder.featureValue("kv_cache_update_mask");
    ASSERT_TRUE(mask.has_value());
    // The lookup hands out the field's own storage and not a copy, so no array data is duplicated
    // when a record is queried.
    EXPECT_TRUE(mask->multiArrayValue()->sharesStorageWith(decoder.kv_cache_update_mask));
    EXPECT_EQ(mask->multiArrayValue()->number(0), 5.0);
    // Differs from the real name only in the case of its first two letters, and an unknown name
    // gives an empty answer, not an error.
    EXPECT_FALSE(decoder.featureValue("KV_cache_update_mask").has_value());

    // Replacing a field changes what the next lookup answers.
    decoder.kv_cache_update_mask = scalar(50);
    EXPECT_EQ(decoder.featureValue("kv_cache_update_mask")->multiArrayValue()->number(0), 50.0);

    const TextDecoderCachePrefillInput prefill(scalar(0), scalar(50259));
    EXPECT_EQ(prefill.featureNames(), (std::set<std::string>{"task", "language"}));
    const MelSpectrogramInput mel(scalar(0));
    const AudioEncoderInput encoder(scalar(0));
    EXPECT_EQ(mel.featureNames(), std::set<std::string>{"audio"});
    EXPECT_EQ(encoder.featureNames(), std::set<std::string>{"melspectrogram_features"});
    // The four records have different types, so the list spells out the base pointer type that
    // could not be deduced from them. The lookups then run through the common interface.
    for (const MLFeatureProvider* record : std::initializer_list<const MLFeatureProvider*>{&decoder, &prefill, &mel, &encoder}) {
        EXPECT_FALSE(record->featureValue("logits").has_value());
    }
}

TEST(ModelRecordsTest, OutputRecordsReadTheWrappedProvider) {
    // Without a fourth array the optional output is left out of the feature names as well as being
    // empty in its accessor.
    const TextDecoderOutput built(scalar(1), scalar(2), scalar(3));
    EXPECT_EQ(built.featureNames(), (std::set<std::string>{"logits", "key_cache_updates", "value_cache_updates"}));
    EXPECT_FALSE(built.alignment_heads_weights().has_value());
    EXPECT_EQ(built.value_cache_updates().number(0), 3.0);

    auto provider = std::make_shared<MLDictionaryFeatureProvider>();
    provider->set("logits", MLFeatureValue(scalar(9)));
    provider->set("alignment_heads_weights", MLFeatureValue(scalar(4)));
    // Wrapping a provider that lacks required outputs succeeds. The check happens when an accessor
    // is called, so logits can be read while key_cache_updates fails.
    const TextDecoderOutput wrapped(provider);
    EXPECT_EQ(wrapped.logits().number(0), 9.0);
    EXPECT_EQ(wrapped.alignment_heads_weights()->number(0), 4.0);
    try {
        wrapped.key_cache_updates();
        ADD_FAILURE() << "a missing required output is a broken contract";
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.kind(), WhisperError::Kind::decodingLogitsFailed);
        EXPECT_EQ(e.message(), "Model output \"key_cache_updates\" is missing");
    }
    // The feature exists this time but holds an integer, which counts as broken just like a
    // missing one.
    provider->set("key_cache_prefill", MLFeatureValue::int64(1));
    EXPECT_THROW(TextDecoderCachePrefillOutput(provider).key_cache_prefill(), WhisperError);
    EXPECT_EQ(AudioEncoderOutput(scalar(8)).encoder_output_embeds().number(0), 8.0);
}

// Every output record names its own stage's error for a required feature that is missing or
// is no multi-array, and answers a present one from the provider it wraps.
TEST(ModelRecordsTest, EachOutputRecordReportsABrokenContractAsItsStagesError) {
    using Provider = std::shared_ptr<const MLFeatureProvider>;
    // One row per required output. The read function builds the record and calls one accessor, so
    // a single loop can cover records of different types.
    struct Case {
        std::string feature;
        WhisperError::Kind kind;
        std::function<MLMultiArray(Provider)> read;
    };
    const std::vector<Case> cases{
        {"melspectrogram_features", WhisperError::Kind::audioProcessingFailed,
         [](Provider p) { return MelSpectrogramOutput(std::move(p)).melspectrogram_features(); }},
        {"encoder_output_embeds", WhisperError::Kind::audioProcessingFailed,
         [](Provider p) { return AudioEncoderOutput(std::move(p)).encoder_output_embeds(); }},
        {"key_cache_prefill", WhisperError::Kind::prefillFailed,
         [](Provider p) { return TextDecoderCachePrefillOutput(std::move(p)).key_cache_prefill(); }},
        {"value_cache_prefill", WhisperError::Kind::prefillFailed,
         [](Provider p) { return TextDecoderCachePrefillOutput(std::move(p)).value_cache_prefill(); }},
        {"logits", WhisperError::Kind::decodingLogitsFailed,
         [](Provider p) { return TextDecoderOutput(std::move(p)).logits(); }},
        {"value_cache_updates", WhisperError::Kind::decodingLogitsFailed,
         [](Provider p) { return TextDecoderOutput(std::move(p)).value_cache_updates(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feature);
        auto present = std::make_shared<MLDictionaryFeatureProvider>();
        present->set(c.feature, MLFeatureValue(scalar(7)));
        EXPECT_EQ(c.read(present).number(0), 7.0);

        auto notAnArray = std::make_shared<MLDictionaryFeatureProvider>();
        notAnArray->set(c.feature, MLFeatureValue::int64(7));
        // Two ways to break the contract: a provider with no features at all, and one with the
        // right name but an integer value. Both must give the same error.
        for (const Provider& broken : {Provider(std::make_shared<MLDictionaryFeatureProvider>()), Provider(notAnArray)}) {
            try {
                c.read(broken);
                ADD_FAILURE() << "a required output that is not a multi-array is a broken contract";
            } catch (const WhisperError& e) {
                // The message says "is missing" even when the feature is present with the wrong
                // type. For the logits row it reads: Model output "logits" is missing.
                EXPECT_EQ(e, WhisperError(c.kind, "Model output \"" + c.feature + "\" is missing"));
            }
        }
    }
}

}  // namespace
}  // namespace murmelo

namespace murmelo {
namespace {

TEST(ModelRecordsTest, ShapedArraysConvertWithTheirElementTypes) {
    const MLShapedArray<std::int32_t> token({1}, {50258});
    const MLShapedArray<float> mask({1, 3}, {0.0f, -10000.0f, -10000.0f});
    // The same mask object is passed for five fields, which sets up the storage check further
    // down.
    const TextDecoderInput input(token, token, mask, mask, mask, mask, mask);
    EXPECT_EQ(input.input_ids.dataType(), MLMultiArrayDataType::Int32);
    EXPECT_EQ(input.input_ids.number(0), 50258.0);
    EXPECT_EQ(input.decoder_key_padding_mask.dataType(), MLMultiArrayDataType::Float32);
    // Element type and values both survive the conversion, so the floats can be compared exactly.
    EXPECT_EQ(input.decoder_key_padding_mask.toFloatVector(), mask.scalars());
    // If the two caches shared storage, a write to one would show up in the other.
    EXPECT_FALSE(input.key_cache.sharesStorageWith(input.value_cache)) << "each shaped array becomes its own array";

    // The logits go in as Float32 and come out of the shaped accessor as Float16. The value 1.5 is
    // exact in both formats, so the comparison needs no tolerance.
    const TextDecoderOutput output(MLMultiArray::initFilled({1, 1, 2}, MLMultiArrayDataType::Float32, 1.5f), scalar(2),
                                   scalar(3));
    const auto logits = output.logitsShapedArray();
    EXPECT_EQ(logits.shape(), (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(logits.scalars(), (std::vector<Float16>{Float16(1.5f), Float16(1.5f)}));
    EXPECT_FALSE(output.alignment_heads_weightsShapedArray().has_value());
}

}  // namespace
}  // namespace murmelo
