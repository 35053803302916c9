#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio/audio_input_config.h"
#include "engine/audio/audio_processing.h"
#include "engine/audio/voice_activity_detector.h"
#include "engine/decoding/logits_filtering.h"
#include "engine/decoding/segment_seeking.h"
#include "engine/decoding/text_decoding.h"
#include "engine/models/audio_encoding.h"
#include "engine/models/feature_extracting.h"
#include "engine/models/model_compute_options.h"
#include "engine/support/logging.h"

namespace murmelo {

// How to build a Murmelo engine: which model and where it comes from, the compute units, the
// components to use instead of the built-in ones, logging, and whether to prewarm, load and
// download the models during construction. Read once by the engine's construction; the
// components are shared, not copied.
struct MurmeloConfig {
    // Model folder name, e.g. "openai_whisper-tiny"; absent: the device's recommended model.
    std::optional<std::string> model;
    // Base folder of the hub downloads (and of the tokenizer when tokenizerFolder is absent).
    std::optional<std::filesystem::path> downloadBase;
    // Absent: "pellaminc/murmelo-coreml".
    std::optional<std::string> modelRepo;
    std::optional<std::string> modelToken;
    // Absent: the hub's default endpoint.
    std::optional<std::string> modelEndpoint;
    // A local folder holding the models: nothing is downloaded, and the models are loaded unless
    // `load` is false.
    std::optional<std::string> modelFolder;
    std::optional<std::filesystem::path> tokenizerFolder;
    std::optional<ModelComputeOptions> computeOptions;
    std::optional<AudioInputConfig> audioInputConfig;
    std::shared_ptr<AudioProcessing> audioProcessor;
    std::shared_ptr<FeatureExtracting> featureExtractor;
    std::shared_ptr<AudioEncoding> audioEncoder;
    std::shared_ptr<TextDecoding> textDecoder;
    // When present, replaces the text decoder's logits filters.
    std::optional<std::vector<std::shared_ptr<const LogitsFiltering>>> logitsFilters;
    std::shared_ptr<SegmentSeeking> segmentSeeker;
    std::shared_ptr<const VoiceActivityDetector> voiceActivityDetector;
    // False switches engine logging off; true sets the shared level to `logLevel`.
    bool verbose = true;
    Logging::LogLevel logLevel = Logging::LogLevel::info;
    // True: prewarm during construction.
    std::optional<bool> prewarm;
    // True: load; false: not; absent: load exactly when modelFolder is given.
    std::optional<bool> load;
    // Download the model when no modelFolder is given.
    bool download = true;
    bool useBackgroundDownloadSession = false;
};

}  // namespace murmelo
