/*
 * Drives a ModelManager through its states against a fake hub and a loader that records what it is
 * asked, and compares the reported state changes with exact lists. The manager calls the loader,
 * the loader goes back to the downloader it is handed, and the downloader copies files from the
 * hub into a temporary folder. Managers made later in a test share that loader, that folder and
 * the list of transitions, so the tests clear the list or work with running totals. The
 * concurrency test orders real threads by holding a load open and polling the coordinator until a
 * second caller has joined it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "engine/hub/model_manager.h"
#include "engine/support/pellam_core_error.h"
#include "tests/engine/fake_model_hub.h"
#include "tests/support/temp_dir.h"

namespace murmelo {
namespace {

namespace fs = std::filesystem;
using test::FakeModelHub;
using Transition = std::pair<ModelState, ModelState>;

// A host's loader: fetches the repository's "tiny/*" models through the downloader (from
// the hub or, with downloads off, the local copy only) and counts its calls.
struct HubLoader : ModelLoader {
    // Decides the route a load takes: left empty, the manager has to ask downloadModels for a
    // path; once set, the tests expect no download and no request to the hub.
    std::optional<std::string> folder;
    bool downloadAllowed = true;
    // The counters are atomic because the concurrency test runs loads on threads of its own.
    std::atomic<int> downloads{0};
    std::atomic<int> loads{0};
    std::atomic<int> unloads{0};
    // Path and prewarm flag of each call, in order. No lock guards it, so it relies on loads not
    // overlapping.
    std::vector<std::pair<std::string, bool>> loadCalls;
    std::string failLoad;
    std::shared_future<void> gate;  // when set, loads wait for it

    std::optional<std::string> modelFolder() const override { return folder; }
    std::string downloadModels(ModelDownloader& downloader, const ProgressCallback& progress) override {
        ++downloads;
        // The downloader returns the repository's local folder, so "tiny" is appended to reach the
        // folder the pattern selected. The result is the same path as the fixture's tinyFolder().
        return (downloader.ensureModels({"tiny/*"}, std::nullopt, downloadAllowed, progress) / "tiny").string();
    }
    void loadModels(const std::string& path, bool prewarm) override {
        ++loads;
        loadCalls.emplace_back(path, prewarm);
        // Counting and recording come before the gate and the failure, so a held or failing load
        // is counted too. One success followed by one failure therefore gives loads == 2.
        if (gate.valid()) gate.wait();
        if (!failLoad.empty()) throw std::runtime_error(failLoad);
    }
    void unloadModels() override { ++unloads; }
};

// Members are destroyed in reverse order of declaration, so the manager and the fixture's hold on
// the downloader go before the temporary folder and the hub they work with.
struct ManagerFixture : ::testing::Test {
    FakeModelHub hub;
    tandro::test::TempDir base;
    std::shared_ptr<HubLoader> loader = std::make_shared<HubLoader>();
    std::shared_ptr<ModelDownloader> downloader;
    std::unique_ptr<ModelManager> manager;
    std::mutex mutex;
    std::vector<Transition> transitions;

    void SetUp() override {
        hub.setRepository("org/murmelo", {{"tiny/MelSpectrogram.mlmodelc/model.json", "{}"},
                                          {"tiny/AudioEncoder.mlmodelc/model.json", "{}"}});
        downloader = std::make_shared<ModelDownloader>(ModelDownloadConfig{
            base.path().string(), "org/murmelo", std::nullopt, std::nullopt, false, hub.endpoint(), "main"});
        manager = makeManager();
    }
    // Gives a manager with a state of its own but the common loader and downloader. A second one
    // starts at unloaded even when the first is loaded, which lets a test repeat the resolution
    // over files already on disk.
    std::unique_ptr<ModelManager> makeManager() {
        auto made = std::make_unique<ModelManager>(loader, downloader);
        made->setModelStateCallback([this](ModelState from, ModelState to) {
            // The callback can run on whichever thread performs the load, so appends are locked.
            // The tests read the list without the lock and may do so only when no load is running,
            // for instance after joining the threads.
            std::lock_guard lock(mutex);
            transitions.emplace_back(from, to);
        });
        return made;
    }
    std::string tinyFolder() const { return (base.path() / "models/org/murmelo/tiny").string(); }
};

TEST_F(ManagerFixture, DownloadsFromTheHubThenLoadsReportingEachChangeOnce) {
    manager->loadModels();
    // The first state of each pair must equal the second of the pair before it. A full load from
    // the hub gives four pairs, because downloaded is reported on its own between the fetch and
    // the load.
    EXPECT_EQ(transitions, (std::vector<Transition>{{ModelState::unloaded, ModelState::downloading},
                                                   {ModelState::downloading, ModelState::downloaded},
                                                   {ModelState::downloaded, ModelState::loading},
                                                   {ModelState::loading, ModelState::loaded}}));
    EXPECT_EQ(manager->modelPath(), fs::path(tinyFolder()));
    EXPECT_EQ(loader->loadCalls, (std::vector<std::pair<std::string, bool>>{{tinyFolder(), false}}));
    EXPECT_TRUE(manager->isLoaded());
    EXPECT_TRUE(manager->isDownloaded());
    EXPECT_EQ(manager->loggerName(), "ModelManager");

    // Repeated calls change nothing and report nothing.
    transitions.clear();
    manager->loadModels();
    manager->downloadModels();
    manager->setModelState(ModelState::loaded);
    EXPECT_TRUE(transitions.empty());
    // Unlike the repeated load and download above, a prewarm of a loaded manager is refused with
    // an error. The try block, rather than EXPECT_THROW, lets the message with the state's name be
    // checked.
    try {
        manager->prewarmModels();
        FAIL() << "expected a failure";
    } catch (const PellamCoreError& error) {
        EXPECT_STREQ(error.what(), "Cannot prewarm in state: Loaded");
    }

    manager->unloadModels();
    EXPECT_EQ(transitions, (std::vector<Transition>{{ModelState::loaded, ModelState::unloading},
                                                   {ModelState::unloading, ModelState::unloaded}}));
    EXPECT_EQ(loader->unloads, 1);
}

TEST_F(ManagerFixture, OfflineResolutionUsesTheCompleteLocalCopyOnly) {
    manager->loadModels();  // fills the local copy
    hub.server.clearRequests();

    loader->downloadAllowed = false;
    // A new manager is needed here: the first is already loaded, so another loadModels() on it
    // would return without resolving anything.
    auto offline = makeManager();
    transitions.clear();
    offline->prewarmModels();
    EXPECT_EQ(hub.server.requestCount(), 0u);
    EXPECT_EQ(offline->modelState(), ModelState::prewarmed);
    // Prewarming reaches the loader through the same loadModels call as a normal load, with the
    // same path and only the flag set to true.
    EXPECT_EQ(loader->loadCalls.back(), (std::pair<std::string, bool>{tinyFolder(), true}));
    // Prewarmed does not count as downloaded, although the loaded state in the test above does.
    EXPECT_FALSE(offline->isDownloaded());
    // A prewarmed manager can still go on to a full load.
    offline->loadModels();
    EXPECT_EQ(offline->modelState(), ModelState::loaded);

    // With a file missing the copy is incomplete: offline, the download fails and the manager
    // is back to unloaded.
    fs::remove(fs::path(tinyFolder()) / "AudioEncoder.mlmodelc/model.json");
    auto broken = makeManager();
    transitions.clear();
    EXPECT_THROW(broken->loadModels(), ModelDownloaderError);
    EXPECT_EQ(transitions, (std::vector<Transition>{{ModelState::unloaded, ModelState::downloading},
                                                   {ModelState::downloading, ModelState::unloaded}}));
    // Requests are counted from the clearing near the top of the test, so this covers both offline
    // managers.
    EXPECT_EQ(hub.server.requestCount(), 0u);
}

// With a folder from the loader the state goes straight from unloaded to downloaded, giving three
// changes instead of four. The path need not exist, since HubLoader only records it.
TEST_F(ManagerFixture, ALoaderFolderSkipsTheDownload) {
    loader->folder = "/models/tiny";
    manager->loadModels();
    EXPECT_EQ(transitions, (std::vector<Transition>{{ModelState::unloaded, ModelState::downloaded},
                                                   {ModelState::downloaded, ModelState::loading},
                                                   {ModelState::loading, ModelState::loaded}}));
    EXPECT_EQ(loader->loadCalls, (std::vector<std::pair<std::string, bool>>{{"/models/tiny", false}}));
    EXPECT_EQ(loader->downloads, 0);
    EXPECT_EQ(hub.server.requestCount(), 0u);
}

TEST_F(ManagerFixture, MisuseAndFailuresLeaveClearStates) {
    transitions.clear();
    manager->unloadModels();  // nothing to unload
    EXPECT_TRUE(transitions.empty());

    // Forces the state by hand without recording a path, and the loader offers no folder either.
    // The load fails before it changes the state, so the manager is still downloaded afterwards.
    manager->setModelState(ModelState::downloaded);  // but no path anywhere
    try {
        manager->loadModels();
        FAIL() << "expected a failure";
    } catch (const PellamCoreError& error) {
        EXPECT_STREQ(error.what(), "No model path available. Call downloadModels() first, or provide modelFolder.");
    }
    EXPECT_EQ(manager->modelState(), ModelState::downloaded);

    // Supplies the missing path, so this attempt gets as far as the loader. A failure there drops
    // the state to unloaded instead of returning it to downloaded, where it began.
    manager->setModelPath(fs::path("/models/tiny"));
    loader->failLoad = "broken weights";
    EXPECT_THROW(manager->prewarmModels(), std::runtime_error);
    EXPECT_EQ(manager->modelState(), ModelState::unloaded);

    // Sets loading although no load is running: the refusal depends on the state alone.
    manager->setModelState(ModelState::loading);
    try {
        manager->loadModels();
        FAIL() << "expected a failure";
    } catch (const PellamCoreError& error) {
        EXPECT_STREQ(error.what(), "Cannot load in state: Loading");
    }
}

TEST_F(ManagerFixture, ConcurrentLoadsJoinOneLoad) {
    // The hub holds its answers, so the first load stays in flight until the second has joined.
    hub.server.holdReplies();
    // Exceptions are carried out of the threads by hand, since one that escapes a thread's
    // function ends the whole process.
    std::exception_ptr firstFailure, secondFailure;
    std::thread first([&] {
        try {
            manager->loadIfNeeded();
        } catch (...) {
            firstFailure = std::current_exception();
        }
    });
    // A request at the hub proves that the first load has begun; only then may the second thread
    // start.
    ASSERT_TRUE(hub.server.waitForRequests(1));
    std::thread second([&] {
        try {
            manager->loadIfNeeded();
        } catch (...) {
            secondFailure = std::current_exception();
        }
    });
    while (manager->coordinator().joinedCallers() == 0) std::this_thread::yield();
    // Released only after a caller has joined. Any earlier, the first load could finish and the
    // second thread would simply find the models loaded, leaving the joining untested.
    hub.server.releaseReplies();
    first.join();
    second.join();
    EXPECT_FALSE(firstFailure);
    EXPECT_FALSE(secondFailure);
    EXPECT_EQ(loader->downloads, 1);
    EXPECT_EQ(loader->loads, 1);
    EXPECT_EQ(transitions.size(), 4u);  // each change once
    manager->loadIfNeeded();            // already loaded
    EXPECT_EQ(loader->loads, 1);

    // Both callers see the failure of a shared load; a later call starts a new one.
    auto failing = makeManager();
    loader->failLoad = "no memory";
    std::promise<void> release;
    // This load is held inside the loader instead of at the hub. Both callers stay on it until the
    // promise is fulfilled, and the loader throws right after that.
    loader->gate = release.get_future().share();
    std::thread third([&] {
        try {
            failing->loadIfNeeded();
        } catch (...) {
            firstFailure = std::current_exception();
        }
    });
    while (!failing->coordinator().hasInflightLoad()) std::this_thread::yield();
    std::thread fourth([&] {
        try {
            failing->loadIfNeeded();
        } catch (...) {
            secondFailure = std::current_exception();
        }
    });
    while (failing->coordinator().joinedCallers() == 0) std::this_thread::yield();
    release.set_value();
    third.join();
    fourth.join();
    // Both pointers were empty after the successful half, so values here can only come from the
    // third and fourth threads.
    ASSERT_TRUE(firstFailure && secondFailure);
    EXPECT_THROW(std::rethrow_exception(secondFailure), std::runtime_error);
    // A running total: one load for the first manager and one that failed for both callers
    // together.
    EXPECT_EQ(loader->loads, 2);
    EXPECT_FALSE(failing->coordinator().hasInflightLoad());
    loader->failLoad.clear();
    // An empty shared_future is not valid(), so the next load skips the wait.
    loader->gate = {};
    failing->loadIfNeeded();
    EXPECT_EQ(loader->loads, 3);
    EXPECT_TRUE(failing->isLoaded());
}

}  // namespace
}  // namespace murmelo
