/*
 * Picks and builds the program that runs a manifest's kind of network. create first handles the
 * kind that needs no weights, then refuses unknown kinds and a missing weights name before it
 * opens the weights file for the rest. requireFeature compares a declared input or output with the
 * shape its caller expects and throws MLError at the first mismatch.
 */
#include "platform/ml/model_program.h"

#include "platform/ml/audio_encoder_program.h"
#include "platform/ml/mel_spectrogram_program.h"
#include "platform/ml/ml_error.h"
#include "platform/ml/safetensors_file.h"
#include "platform/ml/shape_text.h"
#include "platform/ml/text_decoder_prefill_program.h"
#include "platform/ml/text_decoder_program.h"

namespace murmelo {

void ModelProgram::requireFeature(const ModelManifest& manifest, bool input, const std::string& name,
                                  const std::vector<int>& shape) {
    const MLFeatureDescription* feature = input ? manifest.input(name) : manifest.output(name);
    const std::string side = input ? "input" : "output";
    if (!feature) {
        throw MLError("Model manifest: " + manifest.kind + " must declare the " + side + " '" + name + "'");
    }
    // The constraint is tested along with the type because the shape comparison below dereferences
    // it.
    if (feature->type != MLFeatureType::multiArray || !feature->multiArrayConstraint) {
        throw MLError("Model manifest: " + side + " '" + name + "' must be a multi-array");
    }
    // Rank and order count: a declared [1, 80] does not match [1, 80, 1]. The element type is not
    // compared here.
    if (feature->multiArrayConstraint->shape != shape) {
        throw MLError("Model manifest: " + side + " '" + name + "' is declared as " +
                      shapeText(feature->multiArrayConstraint->shape) + " but the dimensions give " + shapeText(shape));
    }
}

std::unique_ptr<ModelProgram> ModelProgram::create(const ModelManifest& manifest, const std::filesystem::path& folder,
                                                   bool preloadWeights) {
    // Returns ahead of the weights check, so this kind may leave out "weights", and preloadWeights
    // has no effect on it.
    if (manifest.kind == "melSpectrogram") {
        return std::make_unique<MelSpectrogramProgram>(manifest);
    }
    // A kind added here also needs its own branch below, or it would end up as a
    // TextDecoderProgram in the last return.
    const bool known = manifest.kind == "audioEncoder" || manifest.kind == "textDecoder" ||
                       manifest.kind == "textDecoderContextPrefill";
    if (!known) {
        throw MLError("Model manifest: unknown model kind \"" + manifest.kind + "\"");
    }
    if (manifest.weights.empty()) {
        throw MLError("Model manifest: a " + manifest.kind + " model needs a \"weights\" file");
    }
    // Here preloading is settled by the residency the file is opened with; the other two kinds
    // open it onDemand either way.
    if (manifest.kind == "textDecoderContextPrefill") {
        return std::make_unique<TextDecoderPrefillProgram>(
            manifest, SafetensorsFile::open(folder / manifest.weights, preloadWeights ? SafetensorsFile::Residency::preloaded
                                                                                     : SafetensorsFile::Residency::onDemand));
    }
    // The encoder and the decoder map their weights into the process themselves
    // when they run (the encoder only while it runs, as the decoder's turn comes
    // between its windows), so that the process holds one model's weights at a
    // time, not both. Preloading reads the file into the system's cache, ready
    // for them.
    const SafetensorsFile weights = SafetensorsFile::open(folder / manifest.weights, SafetensorsFile::Residency::onDemand);
    if (preloadWeights) {
        weights.mapIn();
        weights.releaseAll();
    }
    if (manifest.kind == "audioEncoder") return std::make_unique<AudioEncoderProgram>(manifest, weights);
    return std::make_unique<TextDecoderProgram>(manifest, weights);
}

}  // namespace murmelo
