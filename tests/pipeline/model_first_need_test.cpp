#include "pipeline/model_download_state.h"
#include "pipeline/transcript_failure_reason.h"
#include "pipeline/transcription_error.h"
#include "pipeline/transcription_service.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/http_error.h"
#include "platform/model_hub/hub_error.h"
#include "platform/speech_recognition/speech_recognizer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tandro {
namespace {

namespace fs = std::filesystem;

const QString kNetwork = QStringLiteral("Download failed. Check your connection.");
const QString kSpace = QStringLiteral("Not enough disk space for this model.");
const QString kUnavailable = QStringLiteral("This model is not available.");
const QString kDamaged = QStringLiteral("The download was damaged. It will be tried again.");
const QString kUnusable = QStringLiteral("The model hub's files for this model cannot be used.");
const QString kNotSaved = QStringLiteral("The speech model could not be saved to the disk.");
const QString kHubAnswer = QStringLiteral("The model hub's answer for this model cannot be used.");

HubError diskError(std::errc cause, HubError::DiskSpace space = {}) {
    return HubError(HubError::Kind::fileWrite, "write", std::make_error_code(cause), space);
}

template <typename Error>
std::exception_ptr failure(Error error) {
    return std::make_exception_ptr(std::move(error));
}

TEST(DownloadFailureTextTest, EachCauseHasItsText) {
    const struct {
        const char* name;
        std::exception_ptr error;
        QString text;
    } cases[] = {
        {"no connection", failure(HttpError(HttpError::Kind::transport, "refused")), kNetwork},
        {"timeout", failure(HttpError(HttpError::Kind::timeout, "slow")), kNetwork},
        {"401", failure(HubError(HubError::Kind::httpStatus, "401", 401)), kUnavailable},
        {"403", failure(HubError(HubError::Kind::httpStatus, "403", 403)), kUnavailable},
        {"404", failure(HubError(HubError::Kind::httpStatus, "404", 404)), kUnavailable},
        {"500", failure(HubError(HubError::Kind::httpStatus, "500", 500)), kNetwork},
        {"429", failure(HubError(HubError::Kind::httpStatus, "429", 429)), kNetwork},
        {"disk full", failure(HubError(HubError::Kind::insufficientSpace, "space")), kSpace},
        {"too little room, with figures",
         failure(HubError(HubError::Kind::insufficientSpace, "space", std::make_error_code(std::errc::no_space_on_device),
                          {1'530'000'000, 310'000'000})),
         kSpace + QStringLiteral(" 1.53 GB needed, 310 MB free.")},
        // The disk, not the network: a write that failed is named by its reason.
        {"disk filled up during the install", failure(diskError(std::errc::no_space_on_device, {151'000'000, 1'000'000})),
         kSpace + QStringLiteral(" 151 MB needed, 1 MB free.")},
        {"disk filled up, space not known", failure(diskError(std::errc::no_space_on_device)), kSpace},
        {"quota reached", failure(HubError(HubError::Kind::fileWrite, "quota", std::error_code(EDQUOT, std::generic_category()))),
         kSpace},
        {"read-only disk", failure(diskError(std::errc::read_only_file_system)),
         QStringLiteral("The speech model cannot be saved: its folder is on a read-only disk.")},
        {"no permission", failure(diskError(std::errc::permission_denied)),
         QStringLiteral("The speech model cannot be saved: no permission to write to its folder.")},
        {"other write failure", failure(diskError(std::errc::io_error)), kNotSaved},
        {"write failure of no known reason", failure(HubError(HubError::Kind::fileWrite, "marker")), kNotSaved},
        {"stalled", failure(HttpError(HttpError::Kind::stalled, "trickle")), kNetwork},
        {"redirect refused", failure(HttpError(HttpError::Kind::refused, "http elsewhere")), kNetwork},
        // The connection was fine: what arrived was not the listed file, or could not be used.
        {"not as listed", failure(HubError(HubError::Kind::checksumMismatch, "sha")), kDamaged},
        {"unusable checkpoint", failure(HubError(HubError::Kind::unusable, "config")), kUnusable},
        // The hub answered, with nothing an attempt can use: not the connection's fault.
        {"unusable answer of the hub", failure(HubError(HubError::Kind::invalidResponse, "json")), kHubAnswer},
        {"anything else", failure(std::runtime_error("boom")), kNetwork},
        {"not an exception", failure(42), kNetwork},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelDownloadState::downloadFailureText(c.error), c.text) << c.name;
    }
}

TEST(TranscriptFailureReasonTest, TheChunkFailuresNameTheReason) {
    const auto downloading = failure(TranscriptionError(TranscriptionError::Code::modelDownloading));
    const auto missing = failure(TranscriptionError(TranscriptionError::Code::modelMissing));
    const auto diskFull = failure(HubError(HubError::Kind::insufficientSpace, "space"));
    const auto broken = failure(std::runtime_error("engine broke"));
    const QString waiting = QString::fromUtf8(kWaitingForModelReason);
    const struct {
        const char* name;
        std::vector<std::exception_ptr> failures;
        QString reason;
        bool awaitsModel;
    } cases[] = {
        {"no failure", {}, QStringLiteral("Nothing was recognised in the recording."), false},
        {"empty entries", {nullptr, nullptr}, QStringLiteral("Nothing was recognised in the recording."), false},
        {"downloading", {downloading}, waiting, true},
        {"missing after other failures", {broken, diskFull, missing}, waiting, true},
        {"download failed", {broken, diskFull}, kSpace, true},
        {"engine failure", {broken}, QStringLiteral("The recording could not be transcribed."), false},
    };
    for (const auto& c : cases) {
        const QString reason = transcriptFailureReason(c.failures);
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_EQ(awaitsSpeechModel(reason), c.awaitsModel) << c.name;
    }
    EXPECT_TRUE(awaitsSpeechModel(kNetwork));
    EXPECT_TRUE(awaitsSpeechModel(kUnavailable));
    EXPECT_TRUE(awaitsSpeechModel(kDamaged));
    // Every failed download's text, the figures of the disk-space one included.
    EXPECT_TRUE(awaitsSpeechModel(kUnusable));
    EXPECT_TRUE(awaitsSpeechModel(kHubAnswer));
    EXPECT_TRUE(awaitsSpeechModel(kSpace + QStringLiteral(" 151 MB needed, 1 MB free.")));
    EXPECT_TRUE(awaitsSpeechModel(ModelDownloadState::downloadFailureText(failure(diskError(std::errc::read_only_file_system)))));
    EXPECT_FALSE(awaitsSpeechModel(QStringLiteral("Not enough")));
    EXPECT_FALSE(awaitsSpeechModel(QString::fromUtf8(kAudioMissingReason)));
    EXPECT_FALSE(awaitsSpeechModel(QString()));
}

class CountingEngine : public SpeechEngine {
public:
    std::vector<std::shared_ptr<murmelo::TranscriptionResult>> transcribeFile(const std::string&, std::stop_token) override {
        murmelo::TranscriptionSegment segment;
        segment.text = "hello";
        return {std::make_shared<murmelo::TranscriptionResult>("", std::vector{segment})};
    }
};

// A service whose model store, download requests, engine loads and clock are the test's.
class FirstNeedTest : public ::testing::Test {
protected:
    FirstNeedTest() {
        std::ofstream(chunk) << "audio";
        TranscriptionService::Dependencies deps;
        deps.loadEngine = [this](const std::string& folder) -> std::shared_ptr<SpeechEngine> {
            loads.push_back(folder);
            if (loadFails) throw std::runtime_error("cannot load " + folder);
            return std::make_shared<CountingEngine>();
        };
        deps.defaults = &defaults;
        deps.recognizer = &SpeechRecognizer::shared();
        deps.isModelOnDisk = [this](WhisperModelType) { return onDisk.load(); };
        deps.requestModel = [this](WhisperModelType model) {
            requests.push_back(model);
            return downloadCanStart;
        };
        deps.now = [this] { return clock; };
        deps.loadBackoff = std::chrono::seconds(30);
        service = std::make_unique<TranscriptionService>(std::move(deps));
    }

    TranscriptionError::Code failureOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const TranscriptionError& error) {
            return error.code();
        }
        ADD_FAILURE() << "no TranscriptionError";
        return TranscriptionError::Code::unavailable;
    }

    test::TempDir dir;
    fs::path chunk = dir / "chunk_0.m4a";
    UserDefaults defaults{dir / "defaults.json"};
    std::atomic<bool> onDisk = false;
    bool downloadCanStart = true;
    bool loadFails = false;
    std::vector<WhisperModelType> requests;
    std::vector<std::string> loads;
    TranscriptionService::SteadyClock::time_point clock{};
    std::unique_ptr<TranscriptionService> service;
};

TEST_F(FirstNeedTest, AMissingModelIsAskedForAndTheCallFailsAtOnceWithoutLoading) {
    EXPECT_EQ(failureOf([&] { service->transcribe(chunk, 0.0); }), TranscriptionError::Code::modelDownloading);
    EXPECT_EQ(requests, (std::vector{WhisperModelType::tiny}));  // nothing stored: tiny is in use
    service->preload();  // never fails, asks too
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_TRUE(loads.empty());

    downloadCanStart = false;  // another model's download runs
    EXPECT_EQ(failureOf([&] { service->transcribe(chunk, 0.0); }), TranscriptionError::Code::modelMissing);
    EXPECT_EQ(failureOf([&] { service->startLiveStream({}, {}); }), TranscriptionError::Code::modelMissing);
    EXPECT_EQ(service->liveStreamState(), TranscriptionService::LiveStreamState::idle);
    EXPECT_TRUE(loads.empty());

    defaults.setString("whisperModel", "whisper-small");
    onDisk = true;
    const TimedPieces pieces = service->transcribe(chunk, 3.0);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].text, QStringLiteral("hello"));
    EXPECT_EQ(loads, (std::vector<std::string>{"openai_whisper-small.en"}));
    EXPECT_EQ(requests.size(), 4u) << "a model on disk is not asked for";
    EXPECT_EQ(requests[2], WhisperModelType::tiny);
    EXPECT_EQ(requests[3], WhisperModelType::tiny);
}

TEST_F(FirstNeedTest, AFailedLoadIsAnsweredFromMemoryUntilTheBackOffEnds) {
    onDisk = true;
    loadFails = true;
    const auto message = [&] {
        try {
            service->transcribe(chunk, 0.0);
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(message(), "cannot load openai_whisper-tiny");
    EXPECT_EQ(loads.size(), 1u);

    // The chunks of the next half minute fail with the same error without loading.
    clock += std::chrono::seconds(3);
    EXPECT_EQ(message(), "cannot load openai_whisper-tiny");
    clock += std::chrono::seconds(26);
    EXPECT_THROW(service->pipeline(WhisperModelType::tiny), std::runtime_error);
    EXPECT_EQ(loads.size(), 1u);
    // Another model has its own memory.
    EXPECT_THROW(service->pipeline(WhisperModelType::small), std::runtime_error);
    EXPECT_EQ(loads.size(), 2u);

    // After the back-off the next call loads again; this time it works and is cached.
    loadFails = false;
    clock += std::chrono::seconds(1);
    EXPECT_EQ(service->transcribe(chunk, 0.0).size(), 1u);
    EXPECT_EQ(loads.size(), 3u);
    EXPECT_EQ(service->loadedModel(), WhisperModelType::tiny);
}

}  // namespace
}  // namespace tandro
