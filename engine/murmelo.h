#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "engine/decoding/decoding_options.h"
#include "engine/decoding/transcribe_task.h"
#include "engine/hub/model_support_config.h"
#include "engine/models/model_state.h"
#include "engine/models/model_variant.h"
#include "engine/murmelo_config.h"
#include "engine/progress.h"
#include "engine/results/transcription_outcome.h"
#include "engine/transcription_state.h"
#include "platform/model_hub/hub_progress.h"

namespace murmelo {

// The repository the engine's models come from by default.
inline constexpr const char* defaultModelRepository = "pellaminc/murmelo-coreml";

// The speech engine as one object: it finds, downloads and loads a model folder, loads the
// matching tokenizer, detects the spoken language and transcribes files and sample arrays, one
// at a time, in concurrent batches, or cut at pauses into chunks of one window.
//
// Calls block the calling thread; use the engine from worker threads. Several transcriptions may
// run on one engine at once: they share the components, load the models once between them (the
// first run that finds them unloaded loads them; the others wait for that load and share its
// outcome), and the engine's fields are guarded. Replacing components or callbacks while
// transcriptions run is not supported.
//
// A stop request on a call's stop token cancels the runs it starts: each fails with
// std::system_error (operation_canceled).
class Murmelo {
public:
    using SegmentCallback = std::function<void(const std::vector<TranscriptionSegment>&)>;
    using ModelStateCallback = std::function<void(ModelState previous, ModelState current)>;
    using TranscriptionStateCallback = std::function<void(TranscriptionState)>;
    using DownloadProgressCallback = std::function<void(const tandro::HubProgress&)>;
    using Results = std::vector<std::shared_ptr<TranscriptionResult>>;

    // Builds the engine from the configuration: stores the components (new standard ones where
    // absent), sets the shared log level, sets up the model folder (downloading when asked), then
    // prewarms and loads as the configuration asks. Throws the first failure of those steps.
    explicit Murmelo(const MurmeloConfig& config = {});
    // Stops the audio processor's microphone capture, if one runs.
    virtual ~Murmelo();
    Murmelo(const Murmelo&) = delete;
    Murmelo& operator=(const Murmelo&) = delete;

    // The configuration built from the separate values, then the constructor.
    static std::shared_ptr<Murmelo> initWithModel(
        std::optional<std::string> model = std::nullopt, std::optional<std::filesystem::path> downloadBase = std::nullopt,
        std::optional<std::string> modelRepo = std::nullopt, std::optional<std::string> modelFolder = std::nullopt,
        std::optional<std::filesystem::path> tokenizerFolder = std::nullopt,
        std::optional<ModelComputeOptions> computeOptions = std::nullopt,
        std::shared_ptr<AudioProcessing> audioProcessor = nullptr, std::shared_ptr<FeatureExtracting> featureExtractor = nullptr,
        std::shared_ptr<AudioEncoding> audioEncoder = nullptr, std::shared_ptr<TextDecoding> textDecoder = nullptr,
        std::optional<std::vector<std::shared_ptr<const LogitsFiltering>>> logitsFilters = std::nullopt,
        std::shared_ptr<SegmentSeeking> segmentSeeker = nullptr, bool verbose = true,
        Logging::LogLevel logLevel = Logging::LogLevel::info, std::optional<bool> prewarm = std::nullopt,
        std::optional<bool> load = std::nullopt, bool download = true, bool useBackgroundDownloadSession = false);

    // ---- Fields -------------------------------------------------------------------------------
    ModelVariant modelVariant() const;
    ModelState modelState() const;
    ModelComputeOptions modelCompute() const;
    void setModelCompute(ModelComputeOptions options);
    AudioInputConfig audioInputConfig() const;
    void setAudioInputConfig(AudioInputConfig config);
    std::shared_ptr<const WhisperTokenizer> tokenizer() const;
    // Also hands the tokenizer (or its absence) to the text decoder.
    void setTokenizer(std::shared_ptr<const WhisperTokenizer> tokenizer);
    std::shared_ptr<AudioProcessing> audioProcessor() const;
    void setAudioProcessor(std::shared_ptr<AudioProcessing> component);
    std::shared_ptr<FeatureExtracting> featureExtractor() const;
    void setFeatureExtractor(std::shared_ptr<FeatureExtracting> component);
    std::shared_ptr<AudioEncoding> audioEncoder() const;
    void setAudioEncoder(std::shared_ptr<AudioEncoding> component);
    std::shared_ptr<TextDecoding> textDecoder() const;
    void setTextDecoder(std::shared_ptr<TextDecoding> component);
    std::shared_ptr<SegmentSeeking> segmentSeeker() const;
    void setSegmentSeeker(std::shared_ptr<SegmentSeeking> component);
    std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector() const;
    void setVoiceActivityDetector(std::shared_ptr<const VoiceActivityDetector> detector);
    TranscriptionTimings currentTimings() const;
    std::shared_ptr<Progress> progress() const;
    std::optional<std::filesystem::path> modelFolder() const;
    void setModelFolder(std::optional<std::filesystem::path> folder);
    std::optional<std::filesystem::path> tokenizerFolder() const;
    void setTokenizerFolder(std::optional<std::filesystem::path> folder);
    bool useBackgroundDownloadSession() const { return useBackgroundDownloadSession_; }
    SegmentCallback segmentDiscoveryCallback() const;
    void setSegmentDiscoveryCallback(SegmentCallback callback);
    ModelStateCallback modelStateCallback() const;
    void setModelStateCallback(ModelStateCallback callback);
    TranscriptionStateCallback transcriptionStateCallback() const;
    void setTranscriptionStateCallback(TranscriptionStateCallback callback);

    // ---- Models -------------------------------------------------------------------------------
    // With a folder: that folder, nothing else. Otherwise, when downloading is allowed: the
    // model (or the device's recommendation from the repository's support table) is downloaded
    // and its folder kept. A download failure becomes WhisperError modelsUnavailable "Model not
    // found. Please check the model or repo name and try again.\nError: " + its description.
    virtual void setupModels(const std::optional<std::string>& model, const std::optional<std::filesystem::path>& downloadBase,
                             const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelToken,
                             const std::optional<std::string>& modelFolder, bool download, const std::string& configFileName,
                             const std::string& endpoint);
    // Loads (or prewarms: loads and lets go) the feature extractor, the optional cache-prefill
    // model, the text decoder and the audio encoder from the model folder, then the tokenizer.
    // A failure unloads whatever was loaded, reports the state unloaded and is thrown on.
    virtual void loadModels(bool prewarmMode = false);
    virtual void prewarmModels();
    virtual void loadTokenizer();
    virtual void unloadModels();
    // Stops the audio processor's microphone capture and resets the timings.
    virtual void clearState();
    // Installs (or removes) the process-wide log callback.
    virtual void setLoggingCallback(std::optional<Logging::Callback> callback);

    // ---- Language detection -------------------------------------------------------------------
    // The language of the first 30 seconds and the probabilities of the languages.
    virtual std::pair<std::string, std::map<std::string, float>> detectLanguageOfFile(const std::string& path);
    virtual std::pair<std::string, std::map<std::string, float>> detectLanguage(const std::vector<float>& samples);

    // ---- Transcription ------------------------------------------------------------------------
    // Per path, in path order: the results, or nothing for a path that failed.
    virtual std::vector<std::optional<Results>> transcribeFiles(const std::vector<std::string>& paths,
                                                                const std::optional<DecodingOptions>& options = std::nullopt,
                                                                const TranscriptionCallback& callback = {},
                                                                std::stop_token stop = {});
    // Per path, in path order: the results, or the loading or transcription error.
    virtual std::vector<TranscriptionOutcome> transcribeFilesReportingErrors(
        const std::vector<std::string>& paths, const std::optional<DecodingOptions>& options = std::nullopt,
        const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    virtual std::vector<std::optional<Results>> transcribeSampleArrays(
        const std::vector<std::vector<float>>& arrays, const std::optional<DecodingOptions>& options = std::nullopt,
        const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    virtual std::vector<TranscriptionOutcome> transcribeSampleArraysReportingErrors(
        const std::vector<std::vector<float>>& arrays, const std::optional<DecodingOptions>& options = std::nullopt,
        const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    // The batch runner: the arrays in consecutive batches of the largest concurrentWorkerCount of
    // the options (one batch of everything when that is 0 or less), the arrays of one batch at the
    // same time. Always one outcome per array, in input order; mismatched list lengths fail every
    // array. With seek offsets the segments handed to the engine's segment callback are moved by
    // their array's offset (seek and times).
    virtual std::vector<TranscriptionOutcome> transcribeSampleArraysWithOptions(
        const std::vector<std::vector<float>>& arrays, const std::vector<std::optional<DecodingOptions>>& options,
        const std::optional<std::vector<std::int64_t>>& seekOffsets = std::nullopt,
        const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    virtual std::shared_ptr<TranscriptionResult> transcribeFileFirstResult(
        const std::string& path, const std::optional<DecodingOptions>& options = std::nullopt,
        const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    // Loads the file (all of it, at 16 kHz mono, reduced by the configured channel mode) and
    // transcribes its samples.
    virtual Results transcribeFile(const std::string& path, const std::optional<DecodingOptions>& options = std::nullopt,
                                   const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    virtual std::shared_ptr<TranscriptionResult> transcribeSamplesFirstResult(
        const std::vector<float>& samples, const std::optional<DecodingOptions>& options = std::nullopt,
        const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    // One run, or, for samples longer than one window whose options ask for `vad` chunking, the
    // chunks transcribed concurrently and moved to their place in the whole audio (any chunk
    // failure fails the call). Clip times are clamped to the audio.
    virtual Results transcribeSamples(const std::vector<float>& samples,
                                      const std::optional<DecodingOptions>& options = std::nullopt,
                                      const TranscriptionCallback& callback = {},
                                      const SegmentCallback& segmentCallback = {}, std::stop_token stop = {});
    virtual std::unique_ptr<TranscribeTask> makeTranscribeTask(
        TranscriptionTimings timings, std::shared_ptr<Progress> progress, std::shared_ptr<AudioProcessing> audioProcessor,
        std::shared_ptr<AudioEncoding> audioEncoder, std::shared_ptr<FeatureExtracting> featureExtractor,
        std::shared_ptr<SegmentSeeking> segmentSeeker, std::shared_ptr<TextDecoding> textDecoder,
        std::shared_ptr<const WhisperTokenizer> tokenizer) const;
    // Loads the models when they are not loaded, then runs one TranscribeTask.
    virtual Results runTranscribeTask(const std::vector<float>& samples, const std::optional<DecodingOptions>& options = std::nullopt,
                                      const TranscriptionCallback& callback = {},
                                      const SegmentCallback& segmentCallback = {}, std::stop_token stop = {});

    // ---- Class-level --------------------------------------------------------------------------
    // The default repository: the model folder <download base>/models/<repository>/<variant> of
    // the local store, answered at once (no network) when it is complete, else installed from the
    // public checkpoint the folder name maps to (CheckpointModelInstaller); its HttpError and
    // HubError failures come out unchanged.
    // Any other repository: finds the one model folder matching "*<variant>/*" (then
    // "*openai*<variant>/*"), downloads its files and answers its local folder. Throws
    // WhisperError modelsUnavailable "No models found matching ..." / "Multiple models found
    // matching ...", or the hub's errors. Stopping `cancel` ends it with HttpError cancelled
    // (partial files stay for a later resume).
    static std::filesystem::path download(const std::string& variant,
                                          const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                          bool useBackgroundDownloadSession = false,
                                          const std::string& modelRepo = defaultModelRepository,
                                          const std::optional<std::string>& modelToken = std::nullopt,
                                          const std::optional<std::string>& modelEndpoint = std::nullopt,
                                          const DownloadProgressCallback& progressCallback = {},
                                          std::stop_token cancel = {});
    // The repository's support table; the built-in one on any failure (logged). Never throws.
    static ModelSupportConfig fetchModelSupportConfig(const std::string& modelRepo,
                                                      const std::optional<std::filesystem::path>& downloadBase,
                                                      const std::optional<std::string>& modelToken,
                                                      const std::string& configFileName, const std::string& endpoint);
    static ModelSupport localDeviceModelSupport();
    static ModelSupport remoteDeviceModelSupport(const std::string& modelRepo = defaultModelRepository,
                                                 const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                                 const std::optional<std::string>& modelToken = std::nullopt,
                                                 const std::string& configFileName = defaultModelSupportFileName,
                                                 const std::optional<std::string>& endpoint = std::nullopt);
    static ModelSupportConfig modelSupportTable(const std::string& modelRepo = defaultModelRepository,
                                                const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                                const std::optional<std::string>& modelToken = std::nullopt,
                                                const std::string& configFileName = defaultModelSupportFileName,
                                                const std::optional<std::string>& endpoint = std::nullopt);
    // The supported models of this device matching any of the patterns, in model-size order.
    static std::vector<std::string> availableModelNames(const std::string& modelRepo = defaultModelRepository,
                                                        const std::vector<std::string>& globs = {"*"},
                                                        const std::optional<std::filesystem::path>& downloadBase = std::nullopt,
                                                        const std::optional<std::string>& modelToken = std::nullopt,
                                                        const std::string& configFileName = defaultModelSupportFileName,
                                                        const std::optional<std::string>& endpoint = std::nullopt);
    static std::string currentDeviceIdentifier();

private:
    void setModelState(ModelState state);
    // Runs the one shared load of concurrent callers when the models are not loaded.
    void ensureModelsLoaded();
    void replaceProgress();
    Results transcribeChunked(const std::vector<float>& samples, const DecodingOptions& options, int windowLength,
                              const TranscriptionCallback& callback, std::stop_token stop);

    mutable std::mutex mutex_;
    ModelVariant modelVariant_ = ModelVariant::tiny;
    ModelState modelState_ = ModelState::unloaded;
    ModelComputeOptions modelCompute_;
    AudioInputConfig audioInputConfig_;
    std::shared_ptr<const WhisperTokenizer> tokenizer_;
    std::shared_ptr<AudioProcessing> audioProcessor_;
    std::shared_ptr<FeatureExtracting> featureExtractor_;
    std::shared_ptr<AudioEncoding> audioEncoder_;
    std::shared_ptr<TextDecoding> textDecoder_;
    std::shared_ptr<SegmentSeeking> segmentSeeker_;
    std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector_;
    TranscriptionTimings currentTimings_;
    std::shared_ptr<Progress> progress_;
    std::optional<std::filesystem::path> modelFolder_;
    std::optional<std::filesystem::path> tokenizerFolder_;
    bool useBackgroundDownloadSession_ = false;
    // The hub the engine was configured with; tokenizer fetches go there too.
    std::string modelEndpoint_;
    SegmentCallback segmentDiscoveryCallback_;
    ModelStateCallback modelStateCallback_;
    TranscriptionStateCallback transcriptionStateCallback_;

    // The load in flight, shared by the transcriptions that wait for it.
    std::mutex loadMutex_;
    std::optional<std::shared_future<void>> pendingLoad_;
};

}  // namespace murmelo
