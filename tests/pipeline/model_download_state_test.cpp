#include "pipeline/model_download_state.h"
#include "pipeline/transcription_service.h"
#include "platform/defaults/user_defaults.h"
#include "platform/speech_recognition/speech_recognizer.h"
#include "tests/engine/fake_model_hub.h"
#include "tests/pipeline/no_speech_engine.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tools/whisper_checkpoint_writer.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tandro {
namespace {

// A public checkpoint as the hub holds it (random weights of small dimensions); downloading a
// model of the default repository converts it into the local store.
const std::map<std::string, std::string>& checkpointFiles() {
    static const auto files = murmelo::tools::whisperCheckpointFiles();
    return files;
}

// The model choice against a model hub on loopback; the engine's local store lies in the
// test's folder.
class ModelDownloadStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        hub.setRepository("openai/whisper-small.en", checkpointFiles());
        hub.setRepository("openai/whisper-tiny", checkpointFiles());
    }
    // Records every progress value the settings would see.
    void watchProgress(ModelDownloadState& state) {
        QObject::connect(&state, &ModelDownloadState::downloadProgressChanged,
                         [this, &state] { progress.push_back(state.downloadProgress()); });
    }
    bool settle(ModelDownloadState& state) {
        return test::processEventsUntil([&] { return !state.pendingModel(); }, std::chrono::seconds(30));
    }

    murmelo::test::FakeModelHub hub;
    test::TempDir dir;
    UserDefaults defaults{dir / "defaults.json"};
    std::vector<std::string> loads;
    bool failLoads = false;
    TranscriptionService service{{[this](const std::string& folder) -> std::shared_ptr<SpeechEngine> {
                                      loads.push_back(folder);
                                      if (failLoads) throw std::runtime_error("cannot load " + folder);
                                      return std::make_shared<test::NoSpeechEngine>();
                                  },
                                  &defaults, &SpeechRecognizer::shared()}};
    std::vector<double> progress;
    test::ScopedEnv hubEndpoint{"TANDRO_HUB_ENDPOINT", hub.endpoint()};
    test::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
};

TEST_F(ModelDownloadStateTest, ChoosingTheShownModelDownloadsItWithProgressAndStoresItOnSuccess) {
    // Nothing stored: small is shown while transcription uses tiny.
    ModelDownloadState state(service, defaults);
    EXPECT_EQ(state.selectedModel(), WhisperModelType::small);
    EXPECT_EQ(service.chosenModel(), WhisperModelType::tiny);
    EXPECT_FALSE(service.isModelOnDisk(WhisperModelType::small));
    service.pipeline(WhisperModelType::tiny);  // the engine transcription has loaded
    watchProgress(state);

    state.select(WhisperModelType::small);
    EXPECT_EQ(state.pendingModel(), WhisperModelType::small);
    EXPECT_FALSE(defaults.stringValue("whisperModel").has_value());  // not before the download succeeded
    // A choice while downloading is dropped, not queued.
    state.select(WhisperModelType::medium);
    EXPECT_EQ(state.pendingModel(), WhisperModelType::small);
    ASSERT_TRUE(settle(state));

    EXPECT_EQ(defaults.stringValue("whisperModel"), "whisper-small");
    EXPECT_EQ(state.selectedModel(), WhisperModelType::small);
    EXPECT_EQ(service.chosenModel(), WhisperModelType::small);
    EXPECT_FALSE(state.downloadError().has_value());
    EXPECT_TRUE(service.isModelOnDisk(WhisperModelType::small));
    // Progress runs from 0 up to 1, and is 0 again once the download is over.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 0.0);
    EXPECT_EQ(progress[progress.size() - 2], 1.0);
    for (std::size_t i = 1; i + 1 < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
    // The engine cache follows the choice: the tiny engine is gone, the next use loads small.
    EXPECT_FALSE(service.loadedModel().has_value());
    service.pipeline(service.chosenModel());
    EXPECT_EQ(loads, (std::vector<std::string>{"openai_whisper-tiny", "openai_whisper-small.en"}));

    // The stored model again: nothing happens.
    const auto requests = hub.server.requests().size();
    state.select(WhisperModelType::small);
    EXPECT_FALSE(state.pendingModel().has_value());
    EXPECT_EQ(hub.server.requests().size(), requests);
}

TEST_F(ModelDownloadStateTest, TheLoadedModelIsStoredWithoutDownloading) {
    defaults.setString("whisperModel", "whisper-small");
    ModelDownloadState state(service, defaults);
    service.pipeline(WhisperModelType::tiny);
    watchProgress(state);

    state.select(WhisperModelType::tiny);
    ASSERT_TRUE(settle(state));
    EXPECT_TRUE(hub.server.requests().empty());
    EXPECT_EQ(defaults.stringValue("whisperModel"), "whisper-tiny");
    EXPECT_EQ(state.selectedModel(), WhisperModelType::tiny);
    EXPECT_EQ(service.loadedModel(), WhisperModelType::tiny);  // the cache is kept
    EXPECT_EQ(progress, (std::vector<double>{0.0, 1.0, 0.0}));
}

TEST_F(ModelDownloadStateTest, AFailedDownloadKeepsTheChoiceAndShowsTheMessageUntilTheNextDownload) {
    defaults.setString("whisperModel", "whisper-tiny");
    ModelDownloadState state(service, defaults);
    service.pipeline(WhisperModelType::tiny);
    // A hub behind a certificate nobody vouches for, as an expired one looks with the clock far ahead.
    test::HttpTestServer untrustedHub(test::HttpTestServer::Options{.tls = true});

    struct Case {
        const char* name;
        WhisperModelType model;
        std::function<void()> arrange;
        const char* message;
    };
    const Case cases[] = {
        // An empty answer where the file list should be: the hub's answer, not the connection.
        {"the repository's file list is empty", WhisperModelType::medium, [] {},
         ModelDownloadState::kHubAnswerMessage},
        {"the hub fails a file", WhisperModelType::small,
         [&] {
             hub.server.setReply("/openai/whisper-small.en/resolve/main/model.safetensors",
                                 test::ScriptedReply{500, "broken"});
         },
         ModelDownloadState::kDownloadFailedMessage},
        {"the hub cannot be reached", WhisperModelType::distilLarge,
         [&] { setenv("TANDRO_HUB_ENDPOINT", "http://127.0.0.1:1", 1); }, ModelDownloadState::kDownloadFailedMessage},
        {"the hub's certificate cannot be verified", WhisperModelType::medium,
         [&] { setenv("TANDRO_HUB_ENDPOINT", untrustedHub.url().c_str(), 1); }, ModelDownloadState::kCertificateMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        state.select(c.model);
        ASSERT_TRUE(settle(state));
        EXPECT_EQ(state.downloadError(), QString::fromUtf8(c.message));
        EXPECT_EQ(state.selectedModel(), WhisperModelType::tiny);
        EXPECT_EQ(defaults.stringValue("whisperModel"), "whisper-tiny");
        EXPECT_EQ(state.downloadProgress(), 0.0);
        EXPECT_EQ(service.loadedModel(), WhisperModelType::tiny);  // the cache is untouched
    }

    // The next download clears the message as it starts.
    setenv("TANDRO_HUB_ENDPOINT", hub.endpoint().c_str(), 1);
    hub.setRepository("openai/whisper-small.en", checkpointFiles());
    state.select(WhisperModelType::small);
    EXPECT_FALSE(state.downloadError().has_value());
    ASSERT_TRUE(settle(state));
    EXPECT_FALSE(state.downloadError().has_value());
    EXPECT_EQ(state.selectedModel(), WhisperModelType::small);
}

TEST_F(ModelDownloadStateTest, ANeededModelDownloadsOnceWithoutBecomingTheChoiceAndEndsTheLoadBackOff) {
    ModelDownloadState state(service, defaults);
    QSignalSpy ready(&state, &ModelDownloadState::modelReady);
    QSignalSpy inUse(&state, &ModelDownloadState::modelInUseChanged);
    watchProgress(state);
    EXPECT_EQ(state.modelInUse(), WhisperModelType::tiny);  // nothing stored
    EXPECT_EQ(state.selectedModel(), WhisperModelType::small);
    EXPECT_FALSE(state.isModelOnDisk(WhisperModelType::tiny));

    // A load before the model arrived failed and is remembered.
    failLoads = true;
    EXPECT_THROW(service.pipeline(WhisperModelType::tiny), std::runtime_error);
    failLoads = false;

    // Chunks ask from their worker threads: one download starts, later asks join it.
    // One char per thread: the bits of a vector<bool> share a word, so writing
    // them from several threads would race.
    std::vector<char> answers(3);
    std::vector<std::thread> askers;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        askers.emplace_back([&, i] { answers[i] = state.requestModel(WhisperModelType::tiny); });
    }
    for (auto& asker : askers) asker.join();
    EXPECT_EQ(answers, (std::vector<char>{true, true, true}));
    EXPECT_FALSE(state.requestModel(WhisperModelType::small)) << "another model's download cannot start now";
    ASSERT_TRUE(test::processEventsUntil([&] { return state.pendingModel().has_value(); }, std::chrono::seconds(5)));
    EXPECT_EQ(state.pendingModel(), WhisperModelType::tiny);
    state.ensureModel(WhisperModelType::small);  // ignored while a download runs
    ASSERT_TRUE(settle(state));

    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(ready.at(0).at(0).value<WhisperModelType>(), WhisperModelType::tiny);
    EXPECT_EQ(inUse.count(), 0);
    EXPECT_FALSE(defaults.stringValue("whisperModel").has_value()) << "the stored choice is not changed";
    EXPECT_EQ(state.selectedModel(), WhisperModelType::small);
    EXPECT_TRUE(state.isModelOnDisk(WhisperModelType::tiny));
    EXPECT_EQ(progress.back(), 0.0);
    EXPECT_EQ(progress[progress.size() - 2], 1.0);
    // Each file of the model was fetched once.
    std::size_t weightFetches = 0;
    for (const auto& request : hub.server.requests()) {
        if (request.path.find("openai/whisper-tiny/resolve/main/model.safetensors") != std::string::npos) ++weightFetches;
    }
    EXPECT_EQ(weightFetches, 1u);

    // The model arrived: the remembered failure no longer holds the next load back.
    EXPECT_NO_THROW(service.pipeline(WhisperModelType::tiny));
    EXPECT_EQ(loads.size(), 2u);

    // On disk now: asking again starts nothing.
    const auto requests = hub.server.requests().size();
    state.ensureModel(WhisperModelType::tiny);
    EXPECT_FALSE(state.pendingModel().has_value());
    EXPECT_TRUE(state.requestModel(WhisperModelType::tiny));
    test::processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(state.pendingModel().has_value());
    EXPECT_EQ(hub.server.requests().size(), requests);
    // Choosing a model that differs from the one in use announces the change.
    state.select(WhisperModelType::small);
    ASSERT_TRUE(settle(state));
    EXPECT_EQ(state.modelInUse(), WhisperModelType::small);
    EXPECT_EQ(inUse.count(), 1);
    EXPECT_EQ(ready.count(), 2);
}

}  // namespace
}  // namespace tandro
