/*
 * Runs speech transcription from model setup to finished results. The constructor finds or
 * downloads a model folder and can prewarm and load it; otherwise ensureModelsLoaded loads it on
 * first use. File calls read audio and pass samples on to transcribeSamples, which either runs one
 * task or cuts long audio into chunks that come back through the same method in parallel.
 * Components, callbacks, timings and progress are shared under mutex_, and callbacks are copied
 * out and called after it is released. A separate loadMutex_ lets concurrent callers share a
 * single load.
 */
#include "engine/murmelo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "engine/audio/audio_processor.h"
#include "engine/audio/energy_vad.h"
#include "engine/decoding/audio_chunking.h"
#include "engine/decoding/greedy_token_sampler.h"
#include "engine/decoding/segment_seeker.h"
#include "engine/decoding/text_decoder.h"
#include "engine/decoding/vad_audio_chunker.h"
#include "engine/hub/model_variant_detection.h"
#include "engine/models/audio_encoder.h"
#include "engine/models/feature_extractor.h"
#include "engine/models/model_utilities.h"
#include "engine/models/text_decoder_context_prefill.h"
#include "engine/models/tokenizer_loading.h"
#include "engine/models/whisper_ml_model.h"
#include "engine/support/device_info.h"
#include "engine/support/utilities.h"
#include "engine/whisper_error.h"
#include "platform/files/bounded_json.h"
#include "platform/model_hub/hub_api.h"
#include "platform/model_repository/checkpoint_model_installer.h"
#include "platform/model_repository/model_folder.h"
#include "platform/ml/work_priority.h"

namespace murmelo {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Used when the feature extractor gives no window length: 480000 samples at 16000 per second are
// 30 seconds.
constexpr int kDefaultWindowSamples = 480000;
// The logits size by which loadTokenizer recognises an English-only model; every other size counts
// as multilingual.
constexpr int kEnglishOnlyVocabulary = 51864;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string twoDecimals(double value) {
    // snprintf never writes past the buffer: a longer number would be cut to 63 characters.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string quotedText(const std::string& text) { return "\"" + text + "\""; }

bool isCancellation(const std::exception_ptr& error) {
    // An exception_ptr cannot be inspected directly, so it is thrown again and caught by type. The
    // pointer must not be null. Comparing the code with std::errc goes through the portable error
    // condition, so an equivalent code of the system category matches as well.
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return e.code() == std::errc::operation_canceled;
    } catch (...) {
        return false;
    }
}

[[noreturn]] void throwCancelled() {
    // Uses the very code that isCancellation looks for, so callers can tell a stopped run from a
    // failed one.
    throw std::system_error(std::make_error_code(std::errc::operation_canceled), "Transcription cancelled");
}

// The distinct first path components of the names, in first-seen order.
std::vector<std::string> topFolders(const std::vector<std::string>& names) {
    std::vector<std::string> folders;
    // "openai_whisper-tiny/config.json" gives "openai_whisper-tiny". A name without a slash is
    // kept whole, because find then returns npos and substr takes everything.
    for (const auto& name : names) folders.push_back(name.substr(0, name.find('/')));
    return removingDuplicates(folders);
}

}  // namespace

// ---- Construction -----------------------------------------------------------------------------

Murmelo::Murmelo(const MurmeloConfig& config)
    : modelCompute_(config.computeOptions.value_or(ModelComputeOptions())),
      audioInputConfig_(config.audioInputConfig.value_or(AudioInputConfig())),
      audioProcessor_(config.audioProcessor ? config.audioProcessor : std::make_shared<AudioProcessor>()),
      featureExtractor_(config.featureExtractor ? config.featureExtractor : std::make_shared<FeatureExtractor>()),
      audioEncoder_(config.audioEncoder ? config.audioEncoder : std::make_shared<AudioEncoder>()),
      textDecoder_(config.textDecoder ? config.textDecoder : std::make_shared<TextDecoder>()),
      segmentSeeker_(config.segmentSeeker ? config.segmentSeeker : std::make_shared<SegmentSeeker>()),
      voiceActivityDetector_(config.voiceActivityDetector),
      progress_(std::make_shared<Progress>()),
      tokenizerFolder_(config.tokenizerFolder ? config.tokenizerFolder : config.downloadBase),
      useBackgroundDownloadSession_(config.useBackgroundDownloadSession),
      modelEndpoint_(config.modelEndpoint ? *config.modelEndpoint : defaultHubEndpoint()) {
    // The filters belong to the decoder and not to the engine, so a decoder passed in by the
    // caller is changed here.
    if (config.logitsFilters) textDecoder_->setLogitsFilters(*config.logitsFilters);
    // Set before the models are looked for, so that setup already logs at the chosen level. The
    // logger is shared, so the level also holds for other engines that log through it.
    Logging::shared().setLogLevel(config.verbose ? config.logLevel : Logging::LogLevel::none);

    setupModels(config.model, config.downloadBase, config.modelRepo, config.modelToken, config.modelFolder, config.download,
                defaultModelSupportFileName, modelEndpoint_);
    // Prewarming comes before loading: it loads each model once and lets it go, and the load below
    // then fills the holders. It needs the model folder that setupModels has just set.
    if (config.prewarm.value_or(false)) {
        Logging::info("Prewarming models...");
        prewarmModels();
    }
    // Without an explicit choice, models are loaded now only when the caller named a folder. A
    // model that was just downloaded stays unloaded until loadModels is called or a transcription
    // needs it.
    if (config.load.value_or(config.modelFolder.has_value())) {
        Logging::info("Loading models...");
        loadModels(false);
    }
}

std::shared_ptr<Murmelo> Murmelo::initWithModel(
    std::optional<std::string> model, std::optional<fs::path> downloadBase, std::optional<std::string> modelRepo,
    std::optional<std::string> modelFolder, std::optional<fs::path> tokenizerFolder,
    std::optional<ModelComputeOptions> computeOptions, std::shared_ptr<AudioProcessing> audioProcessor,
    std::shared_ptr<FeatureExtracting> featureExtractor, std::shared_ptr<AudioEncoding> audioEncoder,
    std::shared_ptr<TextDecoding> textDecoder, std::optional<std::vector<std::shared_ptr<const LogitsFiltering>>> logitsFilters,
    std::shared_ptr<SegmentSeeking> segmentSeeker, bool verbose, Logging::LogLevel logLevel, std::optional<bool> prewarm,
    std::optional<bool> load, bool download, bool useBackgroundDownloadSession) {
    // Only the settings in the parameter list are copied. The model token, the hub endpoint, the
    // audio input settings and the voice activity detector keep the defaults of MurmeloConfig; a
    // caller who needs them builds the config directly.
    MurmeloConfig config;
    config.model = std::move(model);
    config.downloadBase = std::move(downloadBase);
    config.modelRepo = std::move(modelRepo);
    config.modelFolder = std::move(modelFolder);
    config.tokenizerFolder = std::move(tokenizerFolder);
    config.computeOptions = computeOptions;
    config.audioProcessor = std::move(audioProcessor);
    config.featureExtractor = std::move(featureExtractor);
    config.audioEncoder = std::move(audioEncoder);
    config.textDecoder = std::move(textDecoder);
    config.logitsFilters = std::move(logitsFilters);
    config.segmentSeeker = std::move(segmentSeeker);
    config.verbose = verbose;
    config.logLevel = logLevel;
    config.prewarm = prewarm;
    config.load = load;
    config.download = download;
    config.useBackgroundDownloadSession = useBackgroundDownloadSession;
    // The constructor may download and load, so this call can take long and can throw what those
    // steps throw.
    return std::make_shared<Murmelo>(config);
}

// ---- Fields -----------------------------------------------------------------------------------

#define MURMELO_GUARDED_GETTER(Type, name, field) \
    Type Murmelo::name() const {                  \
        std::lock_guard lock(mutex_);             \
        return field;                             \
    }
// The value is taken by copy and moved in under the lock. A replaced component lives on for as
// long as a running call still holds its own pointer to it.
#define MURMELO_GUARDED_SETTER(Type, name, field) \
    void Murmelo::name(Type value) {              \
        std::lock_guard lock(mutex_);             \
        field = std::move(value);                 \
    }

// Getters return copies, so a caller works on a snapshot and must call again to see a later
// change. The tokenizer and the model state have no generated setter, because setting them also
// has to inform the decoder or the state callback; their setters are written out below.
MURMELO_GUARDED_GETTER(ModelVariant, modelVariant, modelVariant_)
MURMELO_GUARDED_GETTER(ModelState, modelState, modelState_)
MURMELO_GUARDED_GETTER(ModelComputeOptions, modelCompute, modelCompute_)
MURMELO_GUARDED_SETTER(ModelComputeOptions, setModelCompute, modelCompute_)
MURMELO_GUARDED_GETTER(AudioInputConfig, audioInputConfig, audioInputConfig_)
MURMELO_GUARDED_SETTER(AudioInputConfig, setAudioInputConfig, audioInputConfig_)
MURMELO_GUARDED_GETTER(std::shared_ptr<const WhisperTokenizer>, tokenizer, tokenizer_)
MURMELO_GUARDED_GETTER(std::shared_ptr<AudioProcessing>, audioProcessor, audioProcessor_)
MURMELO_GUARDED_SETTER(std::shared_ptr<AudioProcessing>, setAudioProcessor, audioProcessor_)
MURMELO_GUARDED_GETTER(std::shared_ptr<FeatureExtracting>, featureExtractor, featureExtractor_)
MURMELO_GUARDED_SETTER(std::shared_ptr<FeatureExtracting>, setFeatureExtractor, featureExtractor_)
MURMELO_GUARDED_GETTER(std::shared_ptr<AudioEncoding>, audioEncoder, audioEncoder_)
MURMELO_GUARDED_SETTER(std::shared_ptr<AudioEncoding>, setAudioEncoder, audioEncoder_)
MURMELO_GUARDED_GETTER(std::shared_ptr<TextDecoding>, textDecoder, textDecoder_)
MURMELO_GUARDED_SETTER(std::shared_ptr<TextDecoding>, setTextDecoder, textDecoder_)
MURMELO_GUARDED_GETTER(std::shared_ptr<SegmentSeeking>, segmentSeeker, segmentSeeker_)
MURMELO_GUARDED_SETTER(std::shared_ptr<SegmentSeeking>, setSegmentSeeker, segmentSeeker_)
MURMELO_GUARDED_GETTER(std::shared_ptr<const VoiceActivityDetector>, voiceActivityDetector, voiceActivityDetector_)
MURMELO_GUARDED_SETTER(std::shared_ptr<const VoiceActivityDetector>, setVoiceActivityDetector, voiceActivityDetector_)
MURMELO_GUARDED_GETTER(TranscriptionTimings, currentTimings, currentTimings_)
MURMELO_GUARDED_GETTER(std::shared_ptr<Progress>, progress, progress_)
MURMELO_GUARDED_GETTER(std::optional<fs::path>, modelFolder, modelFolder_)
MURMELO_GUARDED_SETTER(std::optional<fs::path>, setModelFolder, modelFolder_)
MURMELO_GUARDED_GETTER(std::optional<fs::path>, tokenizerFolder, tokenizerFolder_)
MURMELO_GUARDED_SETTER(std::optional<fs::path>, setTokenizerFolder, tokenizerFolder_)
MURMELO_GUARDED_GETTER(Murmelo::SegmentCallback, segmentDiscoveryCallback, segmentDiscoveryCallback_)
MURMELO_GUARDED_SETTER(Murmelo::SegmentCallback, setSegmentDiscoveryCallback, segmentDiscoveryCallback_)
MURMELO_GUARDED_GETTER(Murmelo::ModelStateCallback, modelStateCallback, modelStateCallback_)
MURMELO_GUARDED_SETTER(Murmelo::ModelStateCallback, setModelStateCallback, modelStateCallback_)
MURMELO_GUARDED_GETTER(Murmelo::TranscriptionStateCallback, transcriptionStateCallback, transcriptionStateCallback_)
MURMELO_GUARDED_SETTER(Murmelo::TranscriptionStateCallback, setTranscriptionStateCallback, transcriptionStateCallback_)

#undef MURMELO_GUARDED_GETTER
#undef MURMELO_GUARDED_SETTER

void Murmelo::setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer) {
    // The decoder keeps a tokenizer of its own, so both must be given the same one. Its pointer is
    // copied under the lock and called after the lock is released, so that no decoder code runs
    // while mutex_ is held.
    std::shared_ptr<TextDecoding> decoder;
    {
        std::lock_guard lock(mutex_);
        tokenizer_ = tokenizer;
        decoder = textDecoder_;
    }
    if (decoder) decoder->setTokenizer(std::move(tokenizer));
}

void Murmelo::setModelState(ModelState state) {
    ModelState previous;
    ModelStateCallback callback;
    {
        std::lock_guard lock(mutex_);
        previous = modelState_;
        modelState_ = state;
        // The callback is copied here and called outside the lock, so it can use the engine's
        // getters, which take mutex_ themselves. It is also called when the new state equals the
        // previous one.
        callback = modelStateCallback_;
    }
    if (callback) callback(previous, state);
}

void Murmelo::replaceProgress() {
    std::lock_guard lock(mutex_);
    // A new object is put in place instead of resetting the old one. Whoever holds the old
    // progress keeps its counts and must call progress() again to follow later work.
    progress_ = std::make_shared<Progress>();
}

// ---- Model setup ------------------------------------------------------------------------------

void Murmelo::setupModels(const std::optional<std::string>& model, const std::optional<fs::path>& downloadBase,
                          const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelToken,
                          const std::optional<std::string>& modelFolder, bool download, const std::string& configFileName,
                          const std::string& endpoint) {
    // A given folder wins over model name and download. It is not checked here: loadModels reports
    // a missing folder or file.
    if (modelFolder) {
        setModelFolder(fs::path(*modelFolder));
        return;
    }
    // The model folder then stays unset, and loading fails until setModelFolder is called.
    if (!download) return;
    const std::string repository = modelRepo.value_or(defaultModelRepository);
    // Without a name, the support table's default for this hardware is used. That lookup falls
    // back to a built-in table when the hub cannot deliver one, so a failed table fetch does not
    // end the setup.
    const std::string modelName =
        model ? *model
              : fetchModelSupportConfig(repository, downloadBase, modelToken, configFileName, endpoint)
                    .modelSupport(currentHardwareModel())
                    .defaultModel;
    try {
        // The class name is needed here: the bool parameter download hides the method of the same
        // name.
        setModelFolder(Murmelo::download(modelName, downloadBase, useBackgroundDownloadSession_, repository, modelToken, endpoint));
    } catch (...) {
        // Callers get one kind of error for a failed download, with the original reason kept in
        // its text.
        throw WhisperError::modelsUnavailable("Model not found. Please check the model or repo name and try again.\nError: " +
                                              describeError(std::current_exception()));
    }
}

fs::path Murmelo::download(const std::string& variant, const std::optional<fs::path>& downloadBase,
                           bool useBackgroundDownloadSession, const std::string& modelRepo,
                           const std::optional<std::string>& modelToken, const std::optional<std::string>& modelEndpoint,
                           const DownloadProgressCallback& progressCallback, std::stop_token cancel) {
    const tandro::HubApi hub(downloadBase, modelToken, modelEndpoint ? *modelEndpoint : defaultHubEndpoint(),
                             useBackgroundDownloadSession);
    // The two branches read the variant differently: the installer is given the name as it stands,
    // while other repositories are searched with a pattern built around it.
    if (modelRepo == defaultModelRepository) {
        // The default repository's models are made on this machine from public checkpoints into
        // the local store; the installer uses a complete folder there without asking the hub.
        try {
            Logging::debug("Finding or installing model " + variant + " from its public checkpoint");
            return tandro::CheckpointModelInstaller(hub, hub.localRepoLocation(modelRepo))
                .install(
                    variant,
                    [&](const tandro::HubProgress& progress) {
                        Logging::debug(progress.description());
                        if (progressCallback) progressCallback(progress);
                    },
                    cancel);
        } catch (...) {
            Logging::debug(describeError(std::current_exception()));
            // Logged and thrown on unchanged, so the type of the error, and with it a
            // cancellation, is still visible to the caller.
            throw;
        }
    }
    std::string pattern = "*" + variant + "/*";
    try {
        Logging::debug("Searching for models matching " + quotedText(pattern) + " in " + modelRepo);
        auto folders = topFolders(hub.getFilenames(modelRepo, "main", {pattern}));
        // Exactly one folder must remain, as the returned path names a single model.
        if (folders.size() != 1) {
            Logging::debug("Multiple models found matching " + quotedText(pattern));
            pattern = "*openai*" + variant + "/*";
            Logging::debug("Searching for models matching " + quotedText(pattern) + " in " + modelRepo);
            folders = topFolders(hub.getFilenames(modelRepo, "main", {pattern}));
            if (folders.size() != 1) {
                throw WhisperError::modelsUnavailable(std::string(folders.empty() ? "No" : "Multiple") +
                                                      " models found matching " + quotedText(pattern) + " in " + modelRepo);
            }
        }
        // All matched names share this first path component, so the snapshot below, which uses the
        // last pattern tried, fetches this one model.
        const std::string folder = folders.front();
        Logging::debug("Downloading model " + folder + "...");
        const fs::path local = hub.snapshot(
            modelRepo, "main", {pattern},
            [&](const tandro::HubProgress& progress) {
                Logging::debug(progress.description());
                if (progressCallback) progressCallback(progress);
            },
            cancel);
        // The snapshot returns the local root of the repository; the model lies one level below
        // it.
        return local / folder;
    } catch (...) {
        Logging::debug(describeError(std::current_exception()));
        throw;
    }
}

ModelSupportConfig Murmelo::fetchModelSupportConfig(const std::string& modelRepo, const std::optional<fs::path>& downloadBase,
                                                    const std::optional<std::string>& modelToken,
                                                    const std::string& configFileName, const std::string& endpoint) {
    const tandro::HubApi hub(downloadBase, modelToken, endpoint, false);
    Logging::debug("Searching for config file matching " + quotedText(configFileName) + " in " + modelRepo);
    try {
        const auto names = hub.getFilenames(modelRepo, "main", {configFileName});
        // An empty listing is an expected case and not an error: the built-in table is used
        // instead.
        if (names.empty()) {
            Logging::info("No config files found matching " + quotedText(configFileName) + " in " + modelRepo + ", using fallback");
            return fallbackModelSupportConfig();
        }
        if (names.size() > 1) {
            Logging::info("Multiple config files found (" + std::to_string(names.size()) + "): " + log_text::describe(names) +
                          ". Using first matching file: " + names.front());
        }
        const std::string& chosen = names.front();
        const fs::path folder = hub.snapshot(modelRepo, "main", {chosen});
        // A few kilobytes from the network: read no further than a generous cap, within the
        // JSON depth limit.
        constexpr std::size_t kMaxModelSupportConfigBytes = std::size_t{4} << 20;
        // The cap is 4 times 2 to the power of 20, that is 4194304 bytes. An error thrown by
        // reading or parsing leads to the catch below.
        return ModelSupportConfig::fromJson(tandro::readBoundedJsonFile(folder / chosen, kMaxModelSupportConfigBytes));
    } catch (...) {
        Logging::error("Fetch model support config failed with error: " + describeError(std::current_exception()));
        // Errors from listing, fetching, reading and parsing all end here, so a caller gets a
        // usable table even offline and learns of the failure only from the log.
        return fallbackModelSupportConfig();
    }
}

ModelSupport Murmelo::localDeviceModelSupport() {
    Logging::debug("Running on " + currentHardwareModel());
    // Uses the built-in table only and therefore needs no network, unlike
    // remoteDeviceModelSupport.
    return fallbackModelSupportConfig().modelSupport(currentHardwareModel());
}

ModelSupport Murmelo::remoteDeviceModelSupport(const std::string& modelRepo, const std::optional<fs::path>& downloadBase,
                                               const std::optional<std::string>& modelToken,
                                               const std::string& configFileName, const std::optional<std::string>& endpoint) {
    return modelSupportTable(modelRepo, downloadBase, modelToken, configFileName, endpoint).modelSupport(currentHardwareModel());
}

ModelSupportConfig Murmelo::modelSupportTable(const std::string& modelRepo, const std::optional<fs::path>& downloadBase,
                                              const std::optional<std::string>& modelToken, const std::string& configFileName,
                                              const std::optional<std::string>& endpoint) {
    // An absent endpoint is replaced here, because fetchModelSupportConfig takes a definite one.
    return fetchModelSupportConfig(modelRepo, downloadBase, modelToken, configFileName,
                                   endpoint ? *endpoint : defaultHubEndpoint());
}

std::vector<std::string> Murmelo::availableModelNames(const std::string& modelRepo, const std::vector<std::string>& globs,
                                                      const std::optional<fs::path>& downloadBase,
                                                      const std::optional<std::string>& modelToken,
                                                      const std::string& configFileName,
                                                      const std::optional<std::string>& endpoint) {
    const auto support = modelSupportTable(modelRepo, downloadBase, modelToken, configFileName, endpoint)
                             .modelSupport(currentHardwareModel());
    // A name can match several globs, and the set keeps it once. The set's alphabetical order does
    // not reach the caller, since orderModelNames decides the final one.
    std::set<std::string> names;
    for (const auto& glob : globs) {
        for (const auto& name : filterByGlob(support.supported, glob)) names.insert(name);
    }
    return orderModelNames({names.begin(), names.end()});
}

std::string Murmelo::currentDeviceIdentifier() { return currentHardwareModel(); }

// ---- Loading ----------------------------------------------------------------------------------

void Murmelo::loadModels(bool prewarmMode) {
    // Announced before any work, so a state callback sees the start even when the folder turns out
    // to be missing. Each way out below sets a final state: prewarmed, loaded or unloaded.
    setModelState(prewarmMode ? ModelState::prewarming : ModelState::loading);
    const auto start = Clock::now();
    // The components are fetched once. If a setter swaps one during the load, this call still
    // works with the set it began with, and the catch below unloads exactly the objects that were
    // loaded.
    const auto extractor = featureExtractor();
    const auto encoder = audioEncoder();
    const auto decoder = textDecoder();
    const auto compute = modelCompute();
    try {
        const auto folder = modelFolder();
        if (!folder) throw WhisperError::modelsUnavailable("Model folder is not set.");
        Logging::debug("Loading models from " + folder->string() + " with prewarmMode: " + (prewarmMode ? "true" : "false"));

        const fs::path melUrl = ModelUtilities::modelFileURL(*folder, "MelSpectrogram");
        const fs::path encoderUrl = ModelUtilities::modelFileURL(*folder, "AudioEncoder");
        const fs::path decoderUrl = ModelUtilities::modelFileURL(*folder, "TextDecoder");
        const fs::path prefillUrl = ModelUtilities::modelFileURL(*folder, "TextDecoderContextPrefill");
        // These three are required and are checked before the first load, so an incomplete folder
        // fails quickly. The prefill model is optional and is tested separately below.
        for (const auto& url : {melUrl, encoderUrl, decoderUrl}) {
            if (!fs::exists(url)) throw WhisperError::modelsUnavailable("Model file not found at " + url.string());
        }

        // A component supplied by the caller need not be a WhisperMLModel. The cast then gives
        // null and the step is skipped, which leaves such a component to look after its own model.
        if (auto model = std::dynamic_pointer_cast<WhisperMLModel>(extractor)) {
            Logging::debug("Loading feature extractor");
            model->loadModel(melUrl, compute.melCompute, prewarmMode, compute.workerThreads);
            Logging::debug("Loaded feature extractor");
        }
        if (fs::exists(prefillUrl)) {
            Logging::debug("Loading text decoder prefill data");
            // A new holder is handed over on each load and then read back, so the model is loaded
            // only if the decoder really keeps prefill data.
            decoder->setPrefillData(std::make_shared<TextDecoderContextPrefill>());
            if (auto prefill = decoder->prefillData()) prefill->loadModel(prefillUrl, compute.prefillCompute, prewarmMode, compute.workerThreads);
            Logging::debug("Loaded text decoder prefill data");
        }
        if (auto model = std::dynamic_pointer_cast<WhisperMLModel>(decoder)) {
            Logging::debug("Loading text decoder");
            const auto decoderStart = Clock::now();
            model->loadModel(decoderUrl, compute.textDecoderCompute, prewarmMode, compute.workerThreads);
            const double elapsed = secondsSince(decoderStart);
            {
                // The lock covers just the store and not the slow load before it. Prewarming
                // writes to the specialization time and a normal load to the load time, so neither
                // overwrites the other.
                std::lock_guard lock(mutex_);
                (prewarmMode ? currentTimings_.decoderSpecializationTime : currentTimings_.decoderLoadTime) = elapsed;
            }
            Logging::debug("Loaded text decoder in " + twoDecimals(elapsed) + "s");
        }
        // The encoder is loaded after the decoder and timed in the same way. Both must be in place
        // before loadTokenizer asks them for their sizes.
        if (auto model = std::dynamic_pointer_cast<WhisperMLModel>(encoder)) {
            Logging::debug("Loading audio encoder");
            const auto encoderStart = Clock::now();
            model->loadModel(encoderUrl, compute.audioEncoderCompute, prewarmMode, compute.workerThreads);
            const double elapsed = secondsSince(encoderStart);
            {
                std::lock_guard lock(mutex_);
                (prewarmMode ? currentTimings_.encoderSpecializationTime : currentTimings_.encoderLoadTime) = elapsed;
            }
            Logging::debug("Loaded audio encoder in " + twoDecimals(elapsed) + "s");
        }

        // Prewarming ends here without a tokenizer, because the holders have let their models go
        // again.
        if (prewarmMode) {
            // Comes before the lock is taken, because setModelState locks mutex_ itself.
            setModelState(ModelState::prewarmed);
            std::lock_guard lock(mutex_);
            currentTimings_.prewarmLoadTime = secondsSince(start);
            return;
        }
        // Stays inside the try, so a missing tokenizer also unloads the models.
        loadTokenizer();
    } catch (...) {
        // Leave nothing half loaded behind: a later load starts from the beginning anyway.
        for (const auto& component : {std::dynamic_pointer_cast<WhisperMLModel>(extractor),
                                      std::dynamic_pointer_cast<WhisperMLModel>(encoder),
                                      std::dynamic_pointer_cast<WhisperMLModel>(decoder)}) {
            // The pointer is null for a component that is not a WhisperMLModel.
            if (component) component->unloadModel();
        }
        // The state is set back before the error goes on, so ensureModelsLoaded starts a new load
        // at the next call instead of taking the engine as loaded.
        setModelState(ModelState::unloaded);
        throw;
    }
    setModelState(ModelState::loaded);
    double loading;
    {
        std::lock_guard lock(mutex_);
        // The prewarm time is included: 2.0 s of prewarming and 3.0 s of loading are reported as
        // 5.0 s.
        currentTimings_.modelLoading = secondsSince(start) + currentTimings_.prewarmLoadTime;
        loading = currentTimings_.modelLoading;
    }
    Logging::info("Loaded models for whisper size: " + toString(modelVariant()) + " in " + twoDecimals(loading) + "s");
}

void Murmelo::prewarmModels() { loadModels(true); }

void Murmelo::loadTokenizer() {
    // A tokenizer that is already set, by the caller or by an earlier load, is kept, and nothing
    // is searched or downloaded.
    if (tokenizer()) {
        Logging::debug("Tokenizer already exists on Murmelo, skipping load");
        return;
    }
    const auto decoder = textDecoder();
    const auto encoder = audioEncoder();
    const auto logitsSize = decoder->logitsSize();
    const auto embedSize = encoder->embedSize();
    // Both sizes are needed to tell the variants apart. A component that cannot name its size
    // makes the load fail here instead of leading to a guessed tokenizer.
    if (!logitsSize || !embedSize) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    // A size of 51864 sets the flag to false, while 51865 sets it to true. detectLanguage relies
    // on this flag.
    decoder->setIsModelMultilingual(*logitsSize != kEnglishOnlyVocabulary);
    const ModelVariant variant = detectModelVariant(*logitsSize, *embedSize);
    {
        std::lock_guard lock(mutex_);
        modelVariant_ = variant;
    }
    Logging::debug("Loading tokenizer for " + toString(variant));
    const auto start = Clock::now();
    std::vector<fs::path> searchFolders;
    TokenizerSource source{modelEndpoint_, useBackgroundDownloadSession_, /*allowDownload*/ true};
    // resolveTokenizer tries these folders after the hub's local repository folder and the
    // tokenizer folder. The model folder itself comes first, then the place inside it where a hub
    // download would put the tokenizer's repository.
    if (const auto folder = modelFolder()) {
        searchFolders.push_back(*folder);
        searchFolders.push_back(tandro::HubApi(*folder).localRepoLocation(tokenizerRepository(variant)));
        // A complete folder was verified with its tokenizer: loading it never goes to the network.
        source.allowDownload = !(tandro::hasModelFolderMarker(*folder) && tandro::isCompleteModelFolder(*folder));
    }
    auto loaded = resolveTokenizer(variant, tokenizerFolder(), searchFolders, source);
    const double elapsed = secondsSince(start);
    {
        std::lock_guard lock(mutex_);
        currentTimings_.tokenizerLoadTime = elapsed;
    }
    // Goes through the setter so that the decoder gets the tokenizer too. The setter locks mutex_,
    // so the scope above must have ended.
    setTokenizer(std::move(loaded));
    Logging::debug("Loaded tokenizer in " + twoDecimals(elapsed) + "s");
}

void Murmelo::unloadModels() {
    // Observers see unloading first and unloaded once the holders are empty. The model folder and
    // the tokenizer stay set, so a later call can load again.
    setModelState(ModelState::unloading);
    for (const auto& component : {std::dynamic_pointer_cast<WhisperMLModel>(featureExtractor()),
                                  std::dynamic_pointer_cast<WhisperMLModel>(audioEncoder()),
                                  std::dynamic_pointer_cast<WhisperMLModel>(textDecoder())}) {
        if (component) component->unloadModel();
    }
    setModelState(ModelState::unloaded);
    Logging::info("Unloaded all models");
}

Murmelo::~Murmelo() {
    // Ends a recording that may still be running before the engine goes away. The processor can be
    // null, because the setter accepts any pointer.
    if (auto processor = audioProcessor()) processor->stopRecording();
}

void Murmelo::clearState() {
    // Done before the lock is taken: audioProcessor() locks mutex_ itself, and stopping a
    // recording should not hold up the getters.
    if (auto processor = audioProcessor()) processor->stopRecording();
    std::lock_guard lock(mutex_);
    // Clears the load times as well as the transcription times. Models, tokenizer and progress are
    // untouched.
    currentTimings_ = TranscriptionTimings();
}

void Murmelo::setLoggingCallback(std::optional<Logging::Callback> callback) {
    // The callback goes to the shared logger and not to this engine, so messages of other engines
    // using that logger reach it too.
    Logging::shared().setLoggingCallback(std::move(callback));
}

void Murmelo::ensureModelsLoaded() {
    // Quick way out for the usual case, without touching loadMutex_.
    if (modelState() == ModelState::loaded) return;
    std::shared_future<void> load;
    bool mine = false;
    std::promise<void> promise;
    {
        std::lock_guard lock(loadMutex_);
        // Checked again under the lock, because another thread may have finished its load and
        // cleared pendingLoad_ since the first check. Without this, the models would be loaded a
        // second time.
        if (modelState() == ModelState::loaded) return;
        if (pendingLoad_) {
            load = *pendingLoad_;
        } else {
            // The first caller publishes a shared future and does the loading. Callers who arrive
            // meanwhile take a copy of that future and wait on it.
            load = promise.get_future().share();
            pendingLoad_ = load;
            mine = true;
        }
    }
    if (mine) {
        try {
            // Runs without loadMutex_, so other callers can still enter and find the pending load.
            loadModels(false);
            promise.set_value();
        } catch (...) {
            // The error is stored instead of thrown, so the waiting callers get it as well and
            // pendingLoad_ is still cleared below.
            promise.set_exception(std::current_exception());
        }
        std::lock_guard lock(loadMutex_);
        // Cleared only after the outcome is set. After a failure the next caller finds no pending
        // load and tries again.
        pendingLoad_.reset();
    }
    // Waits for the load if another thread runs it. In every caller, the loading one included, it
    // throws the load's error.
    load.get();
}

// ---- Language detection -----------------------------------------------------------------------

std::pair<std::string, std::map<std::string, float>> Murmelo::detectLanguageOfFile(const std::string& path) {
    if (!fs::exists(path)) throw WhisperError::loadAudioFailed("Resource path does not exist " + path);
    // Only the first 30 seconds are read, as the detection below looks at a single window.
    return detectLanguage(AudioProcessor::loadAudio(path, ChannelMode::sumChannels(), 0.0, 30.0));
}

std::pair<std::string, std::map<std::string, float>> Murmelo::detectLanguage(const std::vector<float>& samples) {
    // Must come first: the multilingual flag and the tokenizer read below are set during loading.
    ensureModelsLoaded();
    const auto decoder = textDecoder();
    if (!decoder->isModelMultilingual()) {
        throw WhisperError::decodingFailed("Language detection not supported for this model");
    }
    const auto currentTokenizer = tokenizer();
    if (!currentTokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    DecodingOptions options;
    options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
    // The prompt holds nothing but the start token, since the language token that would follow it
    // is what is being looked for.
    auto inputs = decoder->makeDecoderInputs({currentTokenizer->specialTokens().startOfTranscriptToken});
    const int windowLength = featureExtractor()->windowSamples().value_or(kDefaultWindowSamples);
    // Brings the audio to exactly one window: 10 seconds are padded to 480000 samples with the
    // default length, and longer audio is cut.
    const auto window = audioProcessor()->padOrTrim(samples, 0, windowLength);
    if (!window) throw WhisperError::transcriptionFailed("Audio samples are nil");
    const auto mel = featureExtractor()->logMelSpectrogram(*window);
    if (!mel) throw WhisperError::transcriptionFailed("Mel output is nil");
    const auto encoded = audioEncoder()->encodeFeatures(*mel);
    if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is nil");
    GreedyTokenSampler sampler(0.0f, currentTokenizer->specialTokens().endToken, options);
    try {
        const auto result = decoder->detectLanguage(*encoded, *inputs, sampler, options, 0.0f);
        return {result.language, result.languageProbs};
    } catch (...) {
        // Replaces whatever the decoder threw, so callers see one kind of error for a failed
        // detection.
        throw WhisperError::decodingFailed("Language detection failed");
    }
}

// ---- Transcription ----------------------------------------------------------------------------

std::vector<std::optional<Murmelo::Results>> Murmelo::transcribeFiles(const std::vector<std::string>& paths,
                                                                      const std::optional<DecodingOptions>& options,
                                                                      const TranscriptionCallback& callback,
                                                                      std::stop_token stop) {
    std::vector<std::optional<Results>> answer;
    for (auto& outcome : transcribeFilesReportingErrors(paths, options, callback, stop)) {
        // A failed file leaves an empty entry, so answer[i] still belongs to paths[i]. The reason
        // is lost here; transcribeFilesReportingErrors keeps it.
        answer.push_back(outcome.ok() ? std::optional<Results>(std::move(outcome.results)) : std::nullopt);
    }
    return answer;
}

std::vector<TranscriptionOutcome> Murmelo::transcribeFilesReportingErrors(const std::vector<std::string>& paths,
                                                                         const std::optional<DecodingOptions>& options,
                                                                         const TranscriptionCallback& callback,
                                                                         std::stop_token stop) {
    if (auto report = transcriptionStateCallback()) report(TranscriptionState::convertingAudio);
    const auto start = Clock::now();
    const auto loads = AudioProcessor::loadAudioFiles(paths, audioInputConfig().channelMode);
    std::vector<std::vector<float>> arrays;
    for (const auto& load : loads) {
        // Files that could not be read are left out, so arrays can be shorter than paths and its
        // positions no longer match. The loop further down restores the match.
        if (load.ok()) arrays.push_back(load.samples);
    }
    const double elapsed = secondsSince(start);
    {
        // Stores the time for the whole group of files, not for each one.
        std::lock_guard lock(mutex_);
        currentTimings_.audioLoading = elapsed;
    }
    Logging::debug("Total Audio Loading and Converting Time: " + log_text::describe(elapsed));
    if (auto report = transcriptionStateCallback()) report(TranscriptionState::transcribing);

    auto outcomes = transcribeSampleArraysReportingErrors(arrays, options, callback, stop);
    std::vector<TranscriptionOutcome> answer;
    // Counts only the files that were read. If the second of three files fails to load, arrays
    // holds the first and third: outcomes[0] goes to the first path, the load error to the second
    // and outcomes[1] to the third.
    std::size_t next = 0;
    for (const auto& load : loads) {
        if (!load.ok()) {
            answer.push_back(TranscriptionOutcome::failure(load.error));
        } else if (next < outcomes.size()) {
            answer.push_back(std::move(outcomes[next++]));
        } else {
            // Keeps one entry per path even if fewer outcomes came back than arrays went in.
            answer.push_back(TranscriptionOutcome::failure(
                std::make_exception_ptr(WhisperError::transcriptionFailed("Transcription failed"))));
        }
    }
    if (auto report = transcriptionStateCallback()) report(TranscriptionState::finished);
    return answer;
}

std::vector<std::optional<Murmelo::Results>> Murmelo::transcribeSampleArrays(const std::vector<std::vector<float>>& arrays,
                                                                             const std::optional<DecodingOptions>& options,
                                                                             const TranscriptionCallback& callback,
                                                                             std::stop_token stop) {
    std::vector<std::optional<Results>> answer;
    for (auto& outcome : transcribeSampleArraysReportingErrors(arrays, options, callback, stop)) {
        // Same rule as in transcribeFiles: an empty entry marks a failure and keeps the positions.
        answer.push_back(outcome.ok() ? std::optional<Results>(std::move(outcome.results)) : std::nullopt);
    }
    return answer;
}

std::vector<TranscriptionOutcome> Murmelo::transcribeSampleArraysReportingErrors(
    const std::vector<std::vector<float>>& arrays, const std::optional<DecodingOptions>& options,
    const TranscriptionCallback& callback, std::stop_token stop) {
    // Every array gets a copy of the same options. Without seek offsets, segments reach the
    // callback with their times unshifted.
    return transcribeSampleArraysWithOptions(arrays, std::vector<std::optional<DecodingOptions>>(arrays.size(), options),
                                             std::nullopt, callback, stop);
}

std::vector<TranscriptionOutcome> Murmelo::transcribeSampleArraysWithOptions(
    const std::vector<std::vector<float>>& arrays, const std::vector<std::optional<DecodingOptions>>& options,
    const std::optional<std::vector<std::int64_t>>& seekOffsets, const TranscriptionCallback& callback,
    std::stop_token stop) {
    // A mismatch is reported as one failure for each array instead of a throw, so callers can
    // still pair outcomes with their input. The entries share a single exception object.
    auto failEvery = [&](const std::string& message) {
        const auto error = std::make_exception_ptr(WhisperError::transcriptionFailed(message));
        return std::vector<TranscriptionOutcome>(arrays.size(), TranscriptionOutcome::failure(error));
    };
    if (options.size() != arrays.size()) {
        return failEvery("The number of audio arrays and decoding options must be balanced.");
    }
    if (seekOffsets && seekOffsets->size() != arrays.size()) {
        return failEvery("The number of audio arrays and seek offset indexes must be balanced.");
    }

    // The largest count among the options decides for all arrays: 4 and 2 give 4. Missing options
    // count as 0. The first value is taken as it is, so a lone -1 stays -1 and is not raised to 0.
    int workerCount = 0;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const int count = options[i] ? options[i]->concurrentWorkerCount : 0;
        workerCount = i == 0 ? count : std::max(workerCount, count);
    }
    // Positions are split into batches instead of the arrays themselves, which avoids copying
    // audio and keeps the index needed for options, offsets and window ids.
    std::vector<std::size_t> positions(arrays.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;

    std::vector<TranscriptionOutcome> answer;
    answer.reserve(arrays.size());
    for (const auto& batch : chunked(positions, workerCount)) {
        // The children read arrays and options by reference. That holds because this method does
        // not return before they have ended: get waits for each, and a future from std::async also
        // waits in its destructor.
        std::vector<std::future<TranscriptionOutcome>> children;
        for (const std::size_t p : batch) {
            TranscriptionCallback childCallback;
            if (callback) {
                childCallback = [callback, p](const TranscriptionProgress& progress) {
                    TranscriptionProgress copy = progress;
                    // Progress reports come from several children at once, and the position in
                    // arrays tells them apart. It replaces the id set by the child, in a copy,
                    // because the report passed in is const.
                    copy.windowId = static_cast<int>(p);
                    return callback(copy);
                };
            }
            SegmentCallback segmentCallback;
            if (seekOffsets) {
                const std::int64_t offset = (*seekOffsets)[p];
                // The child counts from the start of its own chunk, so its segments are moved by
                // the chunk's offset before the engine's callback sees them. That callback is read
                // at each report, so one set during the run takes effect.
                segmentCallback = [this, offset](const std::vector<TranscriptionSegment>& segments) {
                    if (auto engineCallback = segmentDiscoveryCallback()) engineCallback(shiftSegments(segments, offset));
                };
            } else {
                segmentCallback = segmentDiscoveryCallback();
            }
            // A child transcribes with its caller's priority: a dictation's work stays urgent.
            children.push_back(std::async(std::launch::async, [this, &arrays, &options, p, childCallback, segmentCallback, stop,
                                                               urgent = WorkPriority::isUrgent()] {
                std::optional<WorkPriority::Urgent> urgency;
                // The flag was read on the calling thread, where the lambda was created, and is
                // applied inside the child. The optional keeps it in force until the child is
                // done.
                if (urgent) urgency.emplace();
                try {
                    return TranscriptionOutcome::success(
                        transcribeSamples(arrays[p], options[p], childCallback, segmentCallback, stop));
                } catch (...) {
                    // Errors become outcomes, so one failing child does not stop the others and
                    // get below does not throw for it.
                    return TranscriptionOutcome::failure(std::current_exception());
                }
            }));
        }
        // Results are collected in the order of the positions, whichever child ends first. The
        // next batch starts once this one is complete.
        for (auto& child : children) answer.push_back(child.get());
    }
    return answer;
}

std::shared_ptr<TranscriptionResult> Murmelo::transcribeFileFirstResult(const std::string& path,
                                                                        const std::optional<DecodingOptions>& options,
                                                                        const TranscriptionCallback& callback,
                                                                        std::stop_token stop) {
    auto results = transcribeFile(path, options, callback, stop);
    // Null stands for an empty result list; errors are thrown and not turned into null.
    return results.empty() ? nullptr : results.front();
}

Murmelo::Results Murmelo::transcribeFile(const std::string& path, const std::optional<DecodingOptions>& options,
                                         const TranscriptionCallback& callback, std::stop_token stop) {
    if (auto report = transcriptionStateCallback()) report(TranscriptionState::convertingAudio);
    const auto start = Clock::now();
    std::vector<float> samples;
    std::exception_ptr loadError;
    try {
        samples = AudioProcessor::loadAudio(path, audioInputConfig().channelMode, 0.0, std::nullopt);
    } catch (...) {
        // Kept for later so that the time spent is recorded and logged even when loading failed.
        // It is thrown again before any transcribing is announced.
        loadError = std::current_exception();
    }
    const double elapsed = secondsSince(start);
    {
        std::lock_guard lock(mutex_);
        currentTimings_.audioLoading = elapsed;
    }
    Logging::debug("Audio loading and convert time: " + log_text::describe(elapsed));
    Logging::logMemoryUsage("Audio Loading and Convert");
    if (loadError) std::rethrow_exception(loadError);

    if (auto report = transcriptionStateCallback()) report(TranscriptionState::transcribing);
    Results results;
    try {
        // The empty segment callback makes transcribeSamples fall back to the engine's own.
        results = transcribeSamples(samples, options, callback, {}, stop);
    } catch (...) {
        // Observers are told that the work has ended in the failing case too, before the error
        // goes on to the caller.
        if (auto report = transcriptionStateCallback()) report(TranscriptionState::finished);
        throw;
    }
    if (auto report = transcriptionStateCallback()) report(TranscriptionState::finished);
    return results;
}

std::shared_ptr<TranscriptionResult> Murmelo::transcribeSamplesFirstResult(const std::vector<float>& samples,
                                                                           const std::optional<DecodingOptions>& options,
                                                                           const TranscriptionCallback& callback,
                                                                           std::stop_token stop) {
    auto results = transcribeSamples(samples, options, callback, {}, stop);
    return results.empty() ? nullptr : results.front();
}

Murmelo::Results Murmelo::transcribeSamples(const std::vector<float>& samples, const std::optional<DecodingOptions>& options,
                                            const TranscriptionCallback& callback, const SegmentCallback& segmentCallback,
                                            std::stop_token stop) {
    // Decides below whether the audio fits into one window and is passed on as the greatest chunk
    // length.
    const int windowLength = featureExtractor()->windowSamples().value_or(kDefaultWindowSamples);

    // Clip times past the audio would address samples that do not exist.
    std::optional<DecodingOptions> effective = options;
    if (effective) {
        const float duration = static_cast<float>(static_cast<double>(samples.size()) / 16000.0);
        // For 320000 samples the duration is 20.0 s, so a time of 25.0 becomes 20.0 and -1.0
        // becomes 0.0. NaN needs the separate test because std::clamp would hand it back
        // unchanged; infinite values become 0.0 as well.
        for (float& time : effective->clipTimestamps) time = std::isfinite(time) ? std::clamp(time, 0.0f, duration) : 0.0f;
    }

    Results results;
    // Chunking needs options that ask for it and audio longer than one window; exactly one window
    // still runs as a single task. Chunks return to this method with the same strategy, and this
    // length test is what sends them to runTranscribeTask instead of being cut again.
    if (effective && static_cast<std::int64_t>(samples.size()) > windowLength &&
        effective->chunkingStrategy == ChunkingStrategy::vad) {
        results = transcribeChunked(samples, *effective, windowLength, callback, stop);
    } else {
        // A caller's own callback wins over the engine's. The chunk children use this to pass in
        // the callback that shifts segments.
        const SegmentCallback chosen = segmentCallback ? segmentCallback : segmentDiscoveryCallback();
        results = runTranscribeTask(samples, effective, callback, chosen, stop);
    }
    if (effective && effective->verbose) {
        Logging::info("Total Transcription Results: " + std::to_string(results.size()));
        for (std::size_t i = 0; i < results.size(); ++i) {
            Logging::debug("[Result " + std::to_string(i) + "]");
            results[i]->logSegments();
        }
    }
    return results;
}

Murmelo::Results Murmelo::transcribeChunked(const std::vector<float>& samples, const DecodingOptions& options,
                                            int windowLength, const TranscriptionCallback& callback, std::stop_token stop) {
    auto detector = voiceActivityDetector();
    // Used only when no detector was set. It is not stored, so voiceActivityDetector() still
    // returns null afterwards.
    if (!detector) detector = std::make_shared<EnergyVAD>(16000, 1600, 0, 0.02f);
    const VADAudioChunker chunker(16000, detector);
    const auto chunks = chunker.chunkAll(samples, windowLength, options);
    Logging::debug("Found " + std::to_string(chunks.size()) + " VAD chunks");
    {
        std::lock_guard lock(mutex_);
        // The total only ever grows here: with 3 already expected, 5 chunks raise it to 5 and 2
        // chunks leave it at 3. Each chunk's task then adds one completed unit.
        progress_->setTotalUnitCount(std::max<std::int64_t>(progress_->totalUnitCount(), static_cast<std::int64_t>(chunks.size())));
    }
    DecodingOptions chunkOptions = options;
    // The chunker has already been given the clip times. They count from the start of the whole
    // audio and would point to wrong places inside a chunk.
    chunkOptions.clipTimestamps.clear();
    std::vector<std::vector<float>> arrays;
    std::vector<std::int64_t> offsets;
    for (const auto& chunk : chunks) {
        arrays.push_back(chunk.audioSamples);
        // Kept in step with arrays: transcribeSampleArraysWithOptions refuses lists of different
        // lengths.
        offsets.push_back(chunk.seekOffsetIndex);
    }
    const auto outcomes = transcribeSampleArraysWithOptions(
        arrays, std::vector<std::optional<DecodingOptions>>(arrays.size(), chunkOptions), offsets, callback, stop);
    auto results = AudioChunking::rebaseChunkResults(outcomes, chunks);
    // A chunk that failed would leave a silent hole in the transcript: fail the whole call.
    for (const auto& outcome : outcomes) {
        // The first failed chunk in audio order decides which error the caller gets, and the
        // results of the other chunks are dropped.
        if (!outcome.ok()) std::rethrow_exception(outcome.error);
    }
    return results;
}

std::unique_ptr<TranscribeTask> Murmelo::makeTranscribeTask(
    TranscriptionTimings timings, std::shared_ptr<Progress> progress, std::shared_ptr<AudioProcessing> audioProcessor,
    std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
    std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
    std::shared_ptr<const WhisperTokenizer> tokenizer) const {
    // Works from its arguments alone and reads no field, so it needs no lock.
    return std::make_unique<TranscribeTask>(std::move(timings), std::move(progress), std::move(audioProcessor),
                                            std::move(audioEncoder), std::move(featureExtractor), std::move(segmentSeeker),
                                            std::move(textDecoder), std::move(tokenizer));
}

Murmelo::Results Murmelo::runTranscribeTask(const std::vector<float>& samples, const std::optional<DecodingOptions>& options,
                                            const TranscriptionCallback& callback, const SegmentCallback& segmentCallback,
                                            std::stop_token stop) {
    // Comes before the components and the tokenizer are read, since loading is what makes them
    // ready.
    ensureModelsLoaded();
    const auto currentTokenizer = tokenizer();
    if (!currentTokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    if (stop.stop_requested()) {
        // A stop that came in before the start also discards the engine's progress, so a cancelled
        // job's counts do not carry over to the next one.
        replaceProgress();
        throwCancelled();
    }
    // The task reports into a progress object of its own. The engine's progress moves by one unit
    // when the task is done.
    auto child = std::make_shared<Progress>();
    TranscriptionTimings timings;
    {
        std::lock_guard lock(mutex_);
        // A single run makes the total at least 1. As part of a chunked call the larger total set
        // there is kept.
        progress_->setTotalUnitCount(std::max<std::int64_t>(progress_->totalUnitCount(), 1));
        timings = currentTimings_;
    }
    // The getters lock mutex_ one by one, so they are called after the scope above has ended. The
    // task keeps these pointers, and replacing a component during the run does not affect it.
    auto task = makeTranscribeTask(timings, child, audioProcessor(), audioEncoder(), featureExtractor(), segmentSeeker(),
                                   textDecoder(), currentTokenizer);
    task->setSegmentDiscoveryCallback(segmentCallback);
    std::shared_ptr<TranscriptionResult> result;
    try {
        result = task->run(samples, options, callback, stop);
    } catch (...) {
        // Only a cancellation gives the engine a new progress object; other errors leave the
        // counts as they are. Either way the error goes on unchanged.
        if (isCancellation(std::current_exception())) replaceProgress();
        throw;
    }
    if (options && options->verbose) result->logTimings();
    {
        std::lock_guard lock(mutex_);
        // Reading and adding happen under one lock, so parallel chunks do not lose a unit. With a
        // total of 5, the fifth chunk completes the progress and a fresh object replaces it for
        // the next job.
        progress_->setCompletedUnitCount(progress_->completedUnitCount() + 1);
        if (progress_->isFinished()) progress_ = std::make_shared<Progress>();
    }
    // One task gives one result. Lists with several results come from transcribeChunked.
    return {result};
}

}  // namespace murmelo
