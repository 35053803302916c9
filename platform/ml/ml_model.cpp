/*
 * Turns a model folder into a runnable program and runs single predictions on it. load builds the
 * program from the manifest and keeps the manifest's declared inputs and outputs; prediction holds
 * both ends of a run against those declarations, first the caller's arrays, then what the program
 * returns. Predictions work on local maps, so the model's own members stay as load left them.
 */
#include "platform/ml/ml_model.h"

#include <map>
#include <variant>

#include "platform/ml/compute_pool.h"
#include "platform/ml/ml_dictionary_feature_provider.h"
#include "platform/ml/ml_error.h"
#include "platform/ml/ml_kernels.h"
#include "platform/ml/model_manifest.h"
#include "platform/ml/model_program.h"
#include "platform/ml/shape_text.h"
#include "platform/ml/work_priority.h"

namespace murmelo {

// Defined here, where the complete ModelProgram type is known: the unique_ptr needs it to delete
// the program, and the header only declares the name.
MLModel::~MLModel() = default;

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path& url, const MLModelConfiguration& configuration) {
    std::error_code error;
    if (!std::filesystem::exists(url, error)) {
        throw MLError("Model file not found at " + url.string());
    }
    if (!std::filesystem::is_directory(url, error)) {
        // Packaged (uncompiled) models are not supported: only model folders load.
        throw MLError("Model at " + url.string() + " is not a model folder (<Name>.mlmodelc)");
    }
    std::shared_ptr<MLModel> model(new MLModel());
    model->url_ = url;
    model->configuration_ = configuration;
    const ModelManifest manifest = ModelManifest::load(url);
    model->kind_ = manifest.kind;
    try {
        model->program_ = ModelProgram::create(manifest, url, configuration.preloadWeights);
    } catch (const MLError& e) {
        // Manifest faults get the file's path inserted. The cut at 14 falls just before the colon,
        // so "Model manifest: no kind" becomes "Model manifest /m/model.json: no kind"; other
        // errors are rethrown unchanged.
        const std::string message = e.what();
        if (message.rfind("Model manifest:", 0) == 0) {
            throw MLError("Model manifest " + (url / ModelManifest::fileName).string() + message.substr(14));
        }
        throw;
    }
    for (const auto& f : manifest.inputs) model->description_.inputDescriptionsByName[f.name] = f;
    for (const auto& f : manifest.outputs) model->description_.outputDescriptionsByName[f.name] = f;
    model->description_.metadata = manifest.metadata;
    return model;
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider& input, const MLPredictionOptions& options) const {
    std::map<std::string, MLMultiArray> inputs;
    for (const auto& [name, description] : description_.inputDescriptionsByName) {
        const auto value = input.featureValue(name);
        if (!value) {
            if (description.isOptional) continue;
            throw MLError("Prediction input '" + name + "' is missing");
        }
        auto array = value->multiArrayValue();
        if (!array || array->isEmpty()) {
            throw MLError("Prediction input '" + name + "' is not a multi-array");
        }
        const auto& expected = description.multiArrayConstraint->shape;
        if (array->shape() != expected) {
            throw MLError("Prediction input '" + name + "' has shape " + shapeText(array->shape()) +
                          ", the model expects " + shapeText(expected));
        }
        inputs.emplace(name, std::move(*array));
    }
    // Between predictions work gives way to urgent work (see WorkPriority).
    WorkPriority::yieldToUrgent();
    // Asked after giving way, so a stop requested during that wait ends the prediction before the
    // program starts.
    if (options.stop.stop_requested()) throw MLPredictionStopped();
    // Must stay a named local: a temporary would be destroyed at the end of this statement, before
    // the program runs.
    const ComputePool::ThreadLimit limit(configuration_.maximumThreads);
    auto values = program_->run(inputs, options);
    auto output = std::make_shared<MLDictionaryFeatureProvider>();
    for (const auto& [name, description] : description_.outputDescriptionsByName) {
        const auto it = values.find(name);
        if (it == values.end()) continue;
        const auto& constraint = *description.multiArrayConstraint;
        // Plain floats carry no shape or type, so they are put into a new array as declared; a
        // finished array must already match the declaration exactly.
        if (const auto* floats = std::get_if<std::vector<float>>(&it->second)) {
            output->set(name, MLFeatureValue(kernels::makeArray(constraint.shape, constraint.dataType, *floats)));
            continue;
        }
        const auto& array = std::get<MLMultiArray>(it->second);
        if (array.shape() != constraint.shape || array.dataType() != constraint.dataType) {
            throw MLError("Prediction output '" + name + "' came as " + shapeText(array.shape()) + " " +
                          std::string(dataTypeName(array.dataType())) + ", not as declared");
        }
        output->set(name, MLFeatureValue(array));
    }
    return output;
}

std::future<std::shared_ptr<MLFeatureProvider>> MLModel::asyncPrediction(std::shared_ptr<const MLFeatureProvider> input,
                                                                         const MLPredictionOptions& options) const {
    // The task shares ownership of the input and copies the options, but holds only a plain
    // pointer to the model, which must therefore outlive it. Destroying the last reference to the
    // returned future waits for the task.
    return std::async(std::launch::async, [this, input = std::move(input), options] { return prediction(*input, options); });
}

std::size_t MLModel::encoderContextComputations() const {
    return program_->contextComputations();
}

}  // namespace murmelo
