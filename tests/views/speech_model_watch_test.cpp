#include "views/speech_model_watch.h"

#include "pipeline/model_download_state.h"
#include "pipeline/transcription_service.h"
#include "platform/defaults/user_defaults.h"
#include "platform/speech_recognition/speech_recognizer.h"
#include "tests/pipeline/no_speech_engine.h"
#include "tests/support/qt_test_app.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandro {
namespace {

// The watch over the real download state: the model store lies in the test's
// folder, no model is on disk, and the model hub cannot be reached.
class SpeechModelWatchTest : public ::testing::Test {
protected:
    void SetUp() override { test::qtApp(); }

    bool settle() {
        return test::processEventsUntil([&] { return !state.pendingModel(); }, std::chrono::seconds(30));
    }

    test::TempDir dir;
    test::ScopedEnv hub{"TANDRO_HUB_ENDPOINT", "http://127.0.0.1:1"};
    test::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").string()};
    UserDefaults defaults{dir / "defaults.json"};
    TranscriptionService service{{[](const std::string&) { return std::make_shared<test::NoSpeechEngine>(); },
                                  &defaults,
                                  &SpeechRecognizer::shared(),
                                  nullptr,
                                  [](WhisperModelType) { return false; }}};
    ModelDownloadState state{service, defaults};
};

TEST_F(SpeechModelWatchTest, FollowsTheDownloadOfTheModelInUseOnly) {
    // Nothing stored: transcription uses tiny. Its engine is loaded, so fetching it
    // again reports itself complete without the hub.
    ASSERT_EQ(state.modelInUse(), WhisperModelType::tiny);
    service.pipeline(WhisperModelType::tiny);
    SpeechModelWatch watch(state);
    std::vector<SpeechModelActivity> seen;
    QObject::connect(&watch, &SpeechModelWatch::changed, [&] { seen.push_back(watch.activity()); });
    EXPECT_FALSE(watch.activity().downloading);

    state.ensureModel(WhisperModelType::tiny);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].downloading);
    EXPECT_EQ(seen[0].progress, 0.0);
    ASSERT_TRUE(settle());
    ASSERT_GE(seen.size(), 2u);
    EXPECT_FALSE(seen.back().downloading);
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_TRUE(seen[i].downloading);

    // A new choice in the settings is another model: nothing waits for it.
    seen.clear();
    state.select(WhisperModelType::medium);
    ASSERT_EQ(state.pendingModel(), WhisperModelType::medium);
    EXPECT_FALSE(watch.activity().downloading);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(state.downloadError().has_value());  // the hub is out of reach
    for (const SpeechModelActivity& activity : seen) EXPECT_FALSE(activity.downloading);
}

}  // namespace
}  // namespace tandro
