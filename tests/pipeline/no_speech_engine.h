#pragma once

#include "pipeline/speech_engine.h"

#include <memory>
#include <string>
#include <vector>

namespace tandro::test {

// A loaded speech engine that hears nothing: every file gives no results. For tests about
// everything around the engine (model downloads, waiting for the model).
class NoSpeechEngine : public SpeechEngine {
public:
    std::vector<std::shared_ptr<murmelo::TranscriptionResult>> transcribeFile(const std::string&, std::stop_token) override { return {}; }
};

}  // namespace tandro::test
