/*
 * Exercises the model downloader against a fake hub on the local machine, with a temporary folder
 * as download base. The tests look at four things: the returned path, the reported states, the log
 * lines, and the requests that reached the hub. Steps within one test build on each other, since
 * files fetched by an earlier step are the local copy that a later step finds. That is why
 * recorded requests and states are cleared before a step that checks them anew.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "engine/hub/model_downloader.h"
#include "engine/support/logging.h"
#include "platform/model_hub/hub_error.h"
#include "tests/engine/fake_model_hub.h"
#include "tests/support/temp_dir.h"

namespace murmelo {
namespace {

namespace fs = std::filesystem;
using test::FakeModelHub;

const std::string kRepo = "org/murmelo";

// Collects log lines for as long as it lives. It takes over the shared logger, so two of these at
// once would replace each other's callback.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    Lines() {
        Logging::shared().setLogLevel(Logging::LogLevel::debug);
        Logging::shared().setLoggingCallback([this](const std::string& line) {
            // Guards the vector in case a line is logged from another thread.
            std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    ~Lines() {
        // The callback holds a pointer to this object, so it has to be gone before the object is.
        Logging::shared().setLoggingCallback(std::nullopt);
        Logging::shared().setLogLevel(Logging::LogLevel::none);
    }
    bool has(const std::string& line) {
        std::lock_guard lock(mutex);
        // Matches whole lines, so an expected text needs the "[ModelDownloader]" prefix too.
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// A downloader on a loopback hub serving one repository with a tiny model below
// tiny/v1/base and another folder "other".
struct DownloaderFixture : ::testing::Test {
    FakeModelHub hub;
    tandro::test::TempDir base;
    // Version, variant and name, in that order. They give the folder tiny/v1/base, which the files
    // in SetUp have to match.
    ModelInfo info{std::string("v1"), std::string("base"), "tiny", MLComputeUnits::cpuOnly};
    std::vector<ModelState> states;

    void SetUp() override {
        hub.setRepository(kRepo, {{"tiny/v1/base/MelSpectrogram.mlmodelc/model.json", "{\"kind\":\"mel\"}"},
                                  {"tiny/v1/base/AudioEncoder.mlmodelc/model.json", "{\"kind\":\"encoder\"}"},
                                  {"tiny/v1/base/AudioEncoder.mlmodelc/weights.safetensors", std::string(5000, 'w')},
                                  {"other/readme.txt", "other"}});
    }

    ModelDownloader downloader(std::optional<std::string> modelFolder = std::nullopt) {
        // Each call builds a new downloader on the same base folder and hub, so a second one sees
        // what the first one stored. Only the optional model folder differs.
        return ModelDownloader(ModelDownloadConfig{base.path().string(), kRepo, std::nullopt, std::move(modelFolder),
                                                   false, hub.endpoint(), "main"});
    }
    // States are appended across calls, so a test clears the vector before it expects an exact
    // sequence.
    ModelDownloader::StateCallback record() {
        return [this](ModelState state) { states.push_back(state); };
    }
    fs::path repoFolder() const { return base.path() / "models" / kRepo; }
};

TEST_F(DownloaderFixture, ResolvesFromModelFolderThenLocalCopyThenHub) {
    Lines log;
    auto subject = downloader();
    EXPECT_EQ(info.searchGlob(), "tiny/v1/base/*");

    // Nothing local and download disabled: one offline look, no network, no states.
    try {
        // Called in a try block because the message matters as well: it names the model and says
        // that downloading was disabled.
        subject.resolveModel("AudioEncoder", info, std::nullopt, std::nullopt, false, record());
        FAIL() << "expected a failure";
    } catch (const ModelDownloaderError& error) {
        EXPECT_STREQ(error.what(), "No model found for AudioEncoder (download disabled)");
    }
    EXPECT_EQ(hub.server.requestCount(), 0u);
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(log.has("[ModelDownloader] Searching for models matching \"tiny/v1/base/*\" in org/murmelo"));

    // Online: downloading, then downloaded, and every file of the model is there.
    const fs::path url = subject.resolveModel("AudioEncoder", info, std::nullopt, std::nullopt, true, record());
    EXPECT_EQ(url, repoFolder() / "tiny/v1/base/AudioEncoder.mlmodelc");
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::downloading, ModelState::downloaded}));
    // Only AudioEncoder was asked for, but the glob covers the whole variant, so the mel model
    // arrives with it. The folder "other" lies outside the glob and stays away.
    EXPECT_TRUE(fs::is_regular_file(repoFolder() / "tiny/v1/base/MelSpectrogram.mlmodelc/model.json"));
    EXPECT_FALSE(fs::exists(repoFolder() / "other"));
    EXPECT_TRUE(log.has("[ModelDownloader] Downloaded AudioEncoder"));

    // Offline: the local copy answers, only `downloaded` is reported, the hub is not asked.
    hub.server.clearRequests();
    states.clear();
    // The string variant of the call, for a different model than the one resolved before: the
    // first download already brought it along.
    EXPECT_EQ(subject.resolveModelPath("MelSpectrogram", info, std::nullopt, std::nullopt, false, record()),
              (repoFolder() / "tiny/v1/base/MelSpectrogram.mlmodelc").string());
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::downloaded}));
    EXPECT_EQ(hub.server.requestCount(), 0u);

    // A model folder that holds the model wins without the hub and without states.
    tandro::test::TempDir local;
    // The model folder has the name, version and variant levels but no models/org/murmelo above
    // them. An empty directory is enough to be found here.
    fs::create_directories(local.path() / "tiny/v1/base/TextDecoder.mlmodelc");
    states.clear();
    EXPECT_EQ(downloader(local.path().string()).resolveModel("TextDecoder", info, std::nullopt, std::nullopt, false, record()),
              local.path() / "tiny/v1/base/TextDecoder.mlmodelc");
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(hub.server.requestCount(), 0u);

    // Downloaded, but the model is not among the files.
    states.clear();
    try {
        subject.resolveModel("TextDecoder", info, std::nullopt, std::nullopt, true, record());
        FAIL() << "expected a failure";
    } catch (const ModelDownloaderError& error) {
        EXPECT_STREQ(error.what(), "No model found for TextDecoder");
    }
    // The download itself went through, but `downloaded` is reported only once the requested model
    // is found among the files.
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::downloading}));
}

TEST_F(DownloaderFixture, AHalfFinishedLocalCopyIsNotTakenForAComplete) {
    auto subject = downloader();
    subject.resolveModel("AudioEncoder", info, std::nullopt, std::nullopt, true);
    // As if the download had broken off before the encoder's weights.
    fs::remove(repoFolder() / "tiny/v1/base/AudioEncoder.mlmodelc/weights.safetensors");

    EXPECT_THROW(subject.resolveModel("AudioEncoder", info, std::nullopt, std::nullopt, false), ModelDownloaderError);
    EXPECT_THROW(subject.download(info, std::nullopt, true), std::exception);
    // One missing file below tiny makes the whole pattern count as absent, which is also why
    // ensureModels refuses without a download.
    EXPECT_FALSE(ModelDownloader::isPatternPresent("tiny/*", repoFolder()));
    EXPECT_THROW(subject.ensureModels({"tiny/*"}, std::nullopt, false), ModelDownloaderError);

    // Allowed to download, it fetches the missing file again.
    hub.server.clearRequests();
    states.clear();
    subject.resolveModel("AudioEncoder", info, std::nullopt, std::nullopt, true, record());
    EXPECT_EQ(states, (std::vector<ModelState>{ModelState::downloading, ModelState::downloaded}));
    // Exactly one request for the lost file: it is fetched again, and not more than once.
    EXPECT_EQ(hub.server.requestsTo("/org/murmelo/resolve/main/tiny/v1/base/AudioEncoder.mlmodelc/weights.safetensors").size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(repoFolder() / "tiny/v1/base/AudioEncoder.mlmodelc/weights.safetensors"));
}

TEST_F(DownloaderFixture, EnsureModelsDownloadsEveryPatternOnceOneIsMissing) {
    Lines log;
    auto subject = downloader();
    // A folder with a file but no finished download counts as missing.
    tandro::test::writeFile(repoFolder() / "tiny/v1/base/MelSpectrogram.mlmodelc/model.json", "{}");
    EXPECT_FALSE(ModelDownloader::isPatternPresent("tiny/*", repoFolder()));
    try {
        subject.ensureModels({"tiny/*"}, std::nullopt, false);
        FAIL() << "expected a failure";
    } catch (const ModelDownloaderError& error) {
        EXPECT_STREQ(error.what(), "No local models found for repo 'org/murmelo' and download is disabled.");
    }

    std::vector<double> fractions;
    // The first pattern matches other/readme.txt and the second the three model files. Both are
    // fetched although the call only needs one to be missing.
    const fs::path folder = subject.ensureModels({"*/readme.txt", "tiny/*"}, std::nullopt, true,
                                                 [&](const tandro::HubProgress& progress) {
                                                     fractions.push_back(progress.fractionCompleted());
                                                 });
    EXPECT_EQ(folder, repoFolder());
    // The number counts patterns, not files: two patterns here, but four files.
    EXPECT_TRUE(log.has("[ModelDownloader] Downloading 2 model(s) from org/murmelo..."));
    EXPECT_TRUE(log.has("[ModelDownloader] Download complete: " + repoFolder().string()));
    // Has to stop the test on failure, because back() on an empty vector is undefined.
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
    // The hub's content has taken the place of the handwritten "{}".
    EXPECT_EQ(tandro::test::readFile(repoFolder() / "tiny/v1/base/MelSpectrogram.mlmodelc/model.json"), "{\"kind\":\"mel\"}");
    EXPECT_TRUE(fs::is_regular_file(repoFolder() / "other/readme.txt"));

    // Now complete: no download, even when allowed. "*/readme.txt" has no literal lead and is
    // never present, so only "tiny/*" is asked for here.
    hub.server.clearRequests();
    EXPECT_EQ(subject.ensureModels({"tiny/*"}, std::nullopt, true), repoFolder());
    EXPECT_EQ(hub.server.requestCount(), 0u);
    EXPECT_TRUE(log.has("[ModelDownloader] All models found in local cache at " + repoFolder().string()));
    EXPECT_FALSE(ModelDownloader::isPatternPresent("*/readme.txt", repoFolder()));

    // Paths come back relative to the repository root, not to the local folder.
    EXPECT_EQ(subject.listFiles({"other/*"}), (std::vector<std::string>{"other/readme.txt"}));
}

// Three ways for a pattern to be absent: the folder is empty, a regular file has its name, or
// nothing is there. None of them needs the hub.
TEST_F(DownloaderFixture, PatternPresenceNeedsANonEmptyFolder) {
    fs::create_directories(repoFolder() / "empty");
    tandro::test::writeFile(repoFolder() / "plain", "x");
    EXPECT_FALSE(ModelDownloader::isPatternPresent("empty/*", repoFolder()));
    EXPECT_FALSE(ModelDownloader::isPatternPresent("plain/*", repoFolder()));
    EXPECT_FALSE(ModelDownloader::isPatternPresent("missing/*", repoFolder()));
}

TEST_F(DownloaderFixture, HubFailuresPassOnUnchanged) {
    // Makes the file listing fail, so the download breaks off before any file is known.
    hub.server.setReply(FakeModelHub::listingPath(kRepo), tandro::test::ScriptedReply{404, "{}"});
    auto subject = downloader();
    std::vector<ModelState> seen;
    EXPECT_THROW(subject.resolveModel("AudioEncoder", info, std::nullopt, std::nullopt, true,
                                      [&](ModelState s) { seen.push_back(s); }),
                 tandro::HubError);
    // `downloading` is reported before the hub fails, and no further state follows. A caller that
    // shows states has to take the exception as the end.
    EXPECT_EQ(seen, (std::vector<ModelState>{ModelState::downloading}));
    EXPECT_THROW(subject.ensureModels({"tiny/*"}, std::nullopt, true), tandro::HubError);
}

}  // namespace
}  // namespace murmelo
