/*
 * Installs a model from the default repository through a test hub, then loads it and transcribes
 * with no hub in reach, and checks the error type of each failure. TANDRO_HUB_ENDPOINT points at a
 * closed port during both tests, so a request that ignored the endpoint it was given would fail
 * instead of reaching a real hub. The first test depends on its order: the download fills the
 * folder that the engine and the second download then reuse.
 */
#include <gtest/gtest.h>

#include "engine/murmelo.h"
#include "engine/whisper_error.h"
#include "platform/http/http_error.h"
#include "platform/model_hub/hub_error.h"
#include "platform/model_repository/model_folder.h"
#include "tests/engine/audio_fixtures.h"
#include "tests/support/checkpoint_hub.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tools/whisper_checkpoint_writer.h"

namespace murmelo {
namespace {

namespace fs = std::filesystem;

// Every hub address of the test points at a closed loopback port unless given the test hub.
constexpr const char* kUnreachableHub = "http://127.0.0.1:1";

TEST(MurmeloCheckpointTest, DefaultRepositoryInstallsThePublicCheckpointThenLoadsAndTranscribesOffline) {
    const tandro::test::ScopedEnv unreachable("TANDRO_HUB_ENDPOINT", kUnreachableHub);
    tandro::test::CheckpointHub hub;
    // The files are served under openai/whisper-tiny, not under the default repository's name. The
    // folder returned below is still named after the default repository and the requested model.
    hub.setRepository("openai/whisper-tiny", tools::whisperCheckpointFiles());
    tandro::test::TempDir base;

    std::vector<double> fractions;
    const fs::path folder = Murmelo::download("openai_whisper-tiny", base.path(), false, defaultModelRepository, std::nullopt,
                                              hub.endpoint(), [&](const tandro::HubProgress& p) {
                                                  fractions.push_back(p.fractionCompleted());
                                              });
    EXPECT_EQ(folder, base.path() / "models/pellaminc/murmelo-coreml/openai_whisper-tiny");
    EXPECT_TRUE(tandro::isCompleteModelFolder(folder));
    ASSERT_FALSE(fractions.empty());
    // Progress may repeat a value but must not go backwards, and it has to end at exactly 1.0.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);

    // From here on no hub answers: setup, loading, the tokenizer and transcription stay local.
    hub.clearRequests();
    MurmeloConfig config;
    config.model = "openai_whisper-tiny";
    config.downloadBase = base.path();
    // The configured endpoint is closed as well as the one in the environment, so setup can
    // succeed only from the folder just installed.
    config.modelEndpoint = kUnreachableHub;
    config.load = true;
    config.verbose = false;
    Murmelo engine(config);
    EXPECT_EQ(engine.modelFolder(), folder);
    EXPECT_EQ(engine.modelState(), ModelState::loaded);
    ASSERT_TRUE(engine.tokenizer());

    tandro::test::TempDir audio;
    const fs::path wav = audio / "speech.wav";
    test::writeWavFloat(wav, 16000, {test::chirp(200.0, 3000.0, 3.0, 16000.0, 0.3f)});
    const auto results = engine.transcribeFile(wav.string());
    // Checks only that a result exists. The input is a synthetic sweep, so no particular text is
    // expected.
    ASSERT_FALSE(results.empty());
    ASSERT_TRUE(results.front());
    EXPECT_TRUE(hub.requests().empty());

    // The same through the static download: the complete folder is answered at once.
    EXPECT_EQ(Murmelo::download("openai_whisper-tiny", base.path(), false, defaultModelRepository, std::nullopt,
                                kUnreachableHub),
              folder);
}

TEST(MurmeloCheckpointTest, DefaultRepositoryFailuresKeepTheirTypes) {
    const tandro::test::ScopedEnv unreachable("TANDRO_HUB_ENDPOINT", kUnreachableHub);
    tandro::test::TempDir base;
    // No connection: a transport error, nothing left in the store.
    EXPECT_THROW(Murmelo::download("openai_whisper-tiny", base.path(), false, defaultModelRepository, std::nullopt,
                                   kUnreachableHub),
                 tandro::HttpError);
    EXPECT_FALSE(fs::exists(base.path() / "models/pellaminc/murmelo-coreml/openai_whisper-tiny"));
    // A model the hub does not have.
    tandro::test::CheckpointHub hub;
    // This hub does answer, so the failure is a HubError with a status, in contrast to the
    // HttpError for a refused connection.
    try {
        Murmelo::download("openai_whisper-huge", base.path(), false, defaultModelRepository, std::nullopt, hub.endpoint());
        FAIL();
    } catch (const tandro::HubError& e) {
        EXPECT_EQ(e.status(), 404);
    }
    // Setup wraps them as the engine's own error.
    MurmeloConfig config;
    config.model = "openai_whisper-huge";
    config.downloadBase = base.path();
    config.modelEndpoint = hub.endpoint();
    config.verbose = false;
    // The constructor performs the download, so the failure surfaces there, already turned into a
    // WhisperError.
    try {
        Murmelo engine(config);
        FAIL();
    } catch (const WhisperError& e) {
        EXPECT_EQ(e.kind(), WhisperError::Kind::modelsUnavailable);
    }
}

}  // namespace
}  // namespace murmelo
