/*
 * Runs whole installs against a test hub and a temporary store folder, then checks what ended up
 * on disk, which requests the hub saw and which progress was reported. Each scenario gets its own
 * Installation, which ties hub, API and installer together, so requests and files do not carry
 * over between scenarios. The hub is scripted first (repository contents, cut transfer, ignored
 * ranges, corrupt file), then install is called, then the request log is read. Where a second
 * install must stay off the network, the log is cleared just before it.
 */
#include "platform/model_repository/checkpoint_model_installer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/ml/safetensors_file.h"
#include "platform/http/http_error.h"
#include "platform/model_repository/install_lock.h"
#include "platform/model_repository/model_folder.h"
#include "tests/support/checkpoint_hub.h"
#include "tests/support/temp_dir.h"
#include "tools/whisper_checkpoint_writer.h"

namespace tandro {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStoreRepository = "pellaminc/murmelo-coreml";

// Member order matters: members are initialised top to bottom, api reads the path of base and the
// endpoint of hub, and installer is built from api. Moving api above either of them would read an
// object that is not yet constructed.
struct Installation {
    test::CheckpointHub hub;
    test::TempDir base;
    HubApi api{base.path(), std::nullopt, hub.endpoint()};
    CheckpointModelInstaller installer{api, api.localRepoLocation(kStoreRepository)};

    fs::path store() const { return api.localRepoLocation(kStoreRepository); }
    // Names in the store folder, hidden ones included.
    std::vector<std::string> storeEntries() const {
        std::vector<std::string> names;
        std::error_code error;
        // Opening the iterator with an error code turns a store folder that does not exist into an
        // empty list instead of an exception, so refusal tests can ask for entries even when no
        // install ever created the folder.
        for (const auto& entry : fs::directory_iterator(store(), error)) names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST(CheckpointModelInstallerTest, DownloadsThroughRedirectsResumesACutTransferAndConverts) {
    Installation setup;
    const auto checkpoint = murmelo::tools::whisperCheckpointFiles();
    setup.hub.setRepository("openai/whisper-tiny", checkpoint);
    setup.hub.cutOffOnce("openai/whisper-tiny", "model.safetensors");

    std::vector<HubProgress> reports;
    const fs::path folder = setup.installer.install("openai_whisper-tiny", [&](const HubProgress& p) { reports.push_back(p); });

    EXPECT_EQ(folder, setup.store() / "openai_whisper-tiny");
    EXPECT_TRUE(isCompleteModelFolder(folder));
    EXPECT_TRUE(fs::exists(folder / kModelFolderCompleteMarker));
    for (const char* kept : {"config.json", "generation_config.json", "tokenizer.json", "tokenizer_config.json"}) {
        EXPECT_EQ(test::readFile(folder / kept), checkpoint.at(kept)) << kept;
    }
    // The weight file came from the file route after a redirect, cut off once and resumed.
    const auto transfers = setup.hub.fileRequests("openai/whisper-tiny", "model.safetensors");
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_FALSE(transfers[0].range);
    // The resumed request starts at the first missing byte. Offsets count from zero, so a
    // 1001-byte file cut after 500 bytes continues with "bytes=500-".
    const std::size_t half = checkpoint.at("model.safetensors").size() / 2;
    EXPECT_EQ(transfers[1].range, "bytes=" + std::to_string(half) + "-");

    // Fatal on purpose: the checks below index reports[0] and call back(), which is undefined on
    // an empty vector.
    ASSERT_GE(reports.size(), 3u);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].completedUnitCount, reports[i - 1].completedUnitCount);
        // The total has to be settled in the first report, conversion share included; a total that
        // grew later would make the fraction jump backwards.
        EXPECT_EQ(reports[i].totalUnitCount, reports[0].totalUnitCount);
    }
    EXPECT_EQ(reports.back().completedUnitCount, reports.back().totalUnitCount);
    EXPECT_EQ(reports.back().fractionCompleted(), 1.0);
    // Some report lies inside the conversion share: past every download byte, before the end.
    std::int64_t downloadBytes = 0;
    // Adds up every file of the checkpoint, configuration and tokenizer included, not just the
    // weights. Both comparisons below are strict, so neither a report at exactly this sum nor the
    // final one counts as conversion progress.
    for (const auto& [name, bytes] : checkpoint) downloadBytes += static_cast<std::int64_t>(bytes.size());
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [&](const HubProgress& p) {
        return p.completedUnitCount > downloadBytes && p.completedUnitCount < p.totalUnitCount;
    }));

    // The raw checkpoint is gone, nothing hidden is left in the store.
    EXPECT_FALSE(fs::exists(setup.api.localRepoLocation("openai/whisper-tiny")));
    EXPECT_EQ(setup.storeEntries(), std::vector<std::string>{"openai_whisper-tiny"});

    // A complete folder is answered without the network.
    setup.hub.clearRequests();
    // Without this the reports of the first install would be counted in the single report expected
    // below.
    reports.clear();
    EXPECT_EQ(setup.installer.install("openai_whisper-tiny", [&](const HubProgress& p) { reports.push_back(p); }), folder);
    EXPECT_TRUE(setup.hub.requests().empty());
    // Even the shortcut sends one finished report, so a progress display still reaches 1.0.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fractionCompleted(), 1.0);
}

// A partial weight file left by an earlier run whose bytes are not the file's: a file host that
// ignores the range sends the whole file at once; one that honours it makes the sum fail, and the
// file is fetched once more from the start.
TEST(CheckpointModelInstallerTest, AStalePartialFileIsReplaced) {
    for (const bool hostIgnoresRanges : {true, false}) {
        SCOPED_TRACE(hostIgnoresRanges ? "range ignored" : "range honoured");
        // Built anew for each mode, since a folder completed in the first pass would be answered
        // without any transfer in the second.
        Installation setup;
        setup.hub.setRepository("openai/whisper-tiny", murmelo::tools::whisperCheckpointFiles());
        if (hostIgnoresRanges) setup.hub.ignoreRanges();
        const fs::path raw = setup.api.localRepoLocation("openai/whisper-tiny");
        fs::create_directories(raw);
        // This text is 32 bytes long, which is where the expected "bytes=32-" comes from; changing
        // the text changes that offset.
        test::writeFile(raw / "model.safetensors.incomplete", "not the checkpoint's first bytes");

        EXPECT_TRUE(isCompleteModelFolder(setup.installer.install("openai_whisper-tiny")));
        const auto transfers = setup.hub.fileRequests("openai/whisper-tiny", "model.safetensors");
        // An ignored range costs one transfer, because the reply already holds the whole file. An
        // honoured one costs two: the appended tail gives a wrong sum, then the file is fetched in
        // full.
        ASSERT_EQ(transfers.size(), hostIgnoresRanges ? 1u : 2u);
        EXPECT_EQ(transfers[0].range, "bytes=32-");
        if (!hostIgnoresRanges) {
            // The retry must carry no range, or it would build on the same stale bytes again.
            EXPECT_FALSE(transfers[1].range);
        }
    }
}

TEST(CheckpointModelInstallerTest, PublicCheckpointLayoutsInstall) {
    struct Case {
        const char* name;
        murmelo::tools::WhisperCheckpointOptions options;
    };
    // The first case covers weights split over three shards with no tokenizer_config.json; the
    // second covers half-precision weights with 128 mel bins and a stored output projection. Both
    // vocabularies differ, so the converted dimensions must come from the checkpoint rather than
    // from a constant.
    std::vector<Case> cases{{"openai_whisper-small.en", {}}, {"distil-whisper_distil-large-v3", {}}};
    cases[0].options.shards = 3;
    cases[0].options.dimensions.vocabulary = 51864;
    cases[0].options.tokenizerConfig = false;
    cases[1].options.precision = murmelo::tools::CheckpointPrecision::float16;
    cases[1].options.dimensions.melBins = 128;
    cases[1].options.dimensions.vocabulary = 51866;
    cases[1].options.storeOutputProjection = true;
    for (const auto& [name, options] : cases) {
        SCOPED_TRACE(name);
        Installation setup;
        // Only the first underscore becomes a slash: "distil-whisper_distil-large-v3" gives
        // "distil-whisper/distil-large-v3". A case name without an underscore would make replace
        // throw std::out_of_range.
        const std::string repository = std::string(name).replace(std::string(name).find('_'), 1, "/");
        const auto checkpoint = murmelo::tools::whisperCheckpointFiles(options);
        setup.hub.setRepository(repository, checkpoint);
        const fs::path folder = setup.installer.install(name);
        EXPECT_TRUE(isCompleteModelFolder(folder));
        std::ifstream mel(folder / "MelSpectrogram.mlmodelc" / "model.json");
        EXPECT_EQ(nlohmann::json::parse(mel)["dimensions"]["melBins"], options.dimensions.melBins);
        std::ifstream decoder(folder / "TextDecoder.mlmodelc" / "model.json");
        EXPECT_EQ(nlohmann::json::parse(decoder)["dimensions"]["vocabulary"], options.dimensions.vocabulary);
        const auto weights = murmelo::SafetensorsFile::open(folder / "TextDecoder.mlmodelc" / "weights.safetensors");
        for (const auto& [tensorName, tensor] : weights.tensors()) {
            // The stored type follows the number of dimensions, not the source precision:
            // one-dimensional tensors are F32 and the rest F16, also for the float16 checkpoint.
            EXPECT_EQ(tensor.dtype, tensor.shape.size() == 1 ? "F32" : "F16") << tensorName;
        }
        for (const auto& [file, bytes] : checkpoint) {
            // Matches the text anywhere in the name, so every shard is held to exactly one
            // request, as is any other file whose name contains it.
            if (file.find(".safetensors") != std::string::npos) {
                EXPECT_EQ(setup.hub.fileRequests(repository, file).size(), 1u) << file;
            }
        }
        EXPECT_FALSE(fs::exists(setup.api.localRepoLocation(repository)));
    }
}

TEST(CheckpointModelInstallerTest, RefusalsLeaveNothingAtTheFinalName) {
    // Runs the call and compares kind and status of the HubError it throws. Returning normally is
    // recorded as a failure, and an exception of another type escapes and fails the test. Status 0
    // is what errors without an HTTP status are expected to carry.
    auto expectKind = [](const std::function<void()>& run, HubError::Kind kind, int status = 0) {
        try {
            run();
            ADD_FAILURE() << "no error";
        } catch (const HubError& e) {
            EXPECT_EQ(e.kind(), kind) << e.what();
            EXPECT_EQ(e.status(), status) << e.what();
        }
    };
    {
        // A weight file whose content does not match its listed sum.
        Installation setup;
        setup.hub.setRepository("openai/whisper-tiny", murmelo::tools::whisperCheckpointFiles());
        setup.hub.corrupt("openai/whisper-tiny", "model.safetensors");
        expectKind([&] { setup.installer.install("openai_whisper-tiny"); }, HubError::Kind::checksumMismatch);
        const fs::path raw = setup.api.localRepoLocation("openai/whisper-tiny");
        EXPECT_FALSE(fs::exists(raw / "model.safetensors"));
        // The partial file must go as well; if it stayed, the next install would resume from bytes
        // already known to be wrong.
        EXPECT_FALSE(fs::exists(raw / "model.safetensors.incomplete"));
        EXPECT_TRUE(setup.storeEntries().empty());
    }
    {
        // Too little room: refused before any weight byte is fetched.
        Installation setup;
        setup.hub.setRepository("openai/whisper-tiny", murmelo::tools::whisperCheckpointFiles());
        std::vector<fs::path> asked;
        // Replaces the real disk query, so the outcome does not depend on the machine. The
        // 1,000,000 bytes returned here show up as "1 MB free" in the message.
        setup.installer.setFreeSpaceQuery([&](const fs::path& path) -> std::optional<std::uintmax_t> {
            asked.push_back(path);
            return 1'000'000;
        });
        try {
            setup.installer.install("openai_whisper-tiny");
            ADD_FAILURE();
        } catch (const HubError& e) {
            EXPECT_EQ(e.kind(), HubError::Kind::insufficientSpace);
            // Leaves the needed amount open, as it depends on the generated checkpoint.
            EXPECT_NE(std::string(e.what()).find("MB needed, 1 MB free"), std::string::npos) << e.what();
        }
        // Equality with a one-element list also proves that the space was asked for just once, and
        // for the store folder.
        EXPECT_EQ(asked, std::vector<fs::path>{setup.store()});
        EXPECT_TRUE(setup.hub.fileRequests("openai/whisper-tiny", "model.safetensors").empty());
        EXPECT_TRUE(setup.storeEntries().empty());
    }
    {
        // No such checkpoint on the hub; a name that maps to no checkpoint asks nothing.
        Installation setup;
        expectKind([&] { setup.installer.install("openai_whisper-huge"); }, HubError::Kind::httpStatus, 404);
        setup.hub.clearRequests();
        // Has no underscore to split into owner and name, so it is refused locally with the same
        // 404 a missing repository gives.
        expectKind([&] { setup.installer.install("tiny"); }, HubError::Kind::httpStatus, 404);
        expectKind([&] { setup.installer.install(".."); }, HubError::Kind::unsafePath);
        EXPECT_TRUE(setup.hub.requests().empty());
        EXPECT_TRUE(setup.storeEntries().empty());
    }
    {
        // A checkpoint without weights.
        Installation setup;
        auto files = murmelo::tools::whisperCheckpointFiles();
        // Removes the only weight file from a local copy, so the hub lists a repository that
        // exists but has nothing to convert.
        files.erase("model.safetensors");
        setup.hub.setRepository("openai/whisper-tiny", files);
        expectKind([&] { setup.installer.install("openai_whisper-tiny"); }, HubError::Kind::invalidResponse);
        EXPECT_TRUE(setup.storeEntries().empty());
    }
}

TEST(CheckpointModelInstallerTest, AnIncompleteFolderIsReplacedAndConcurrentInstallsShareOneDownload) {
    Installation setup;
    setup.hub.setRepository("openai/whisper-tiny", murmelo::tools::whisperCheckpointFiles());
    const fs::path folder = setup.store() / "openai_whisper-tiny";
    fs::create_directories(folder / "AudioEncoder.mlmodelc");
    test::writeFile(folder / "AudioEncoder.mlmodelc" / "model.json", "left over");
    ASSERT_TRUE(fs::exists(folder / "AudioEncoder.mlmodelc" / "model.json"));
    // Confirms the starting state: were the leftover folder already taken as complete, the
    // installs below would return at once and prove nothing.
    ASSERT_FALSE(isCompleteModelFolder(folder));

    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed; the values are read after both joins.
    std::vector<fs::path> results(2);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            try {
                results[i] = setup.installer.install("openai_whisper-tiny");
            } catch (const std::exception& e) {
                // An exception leaving a thread function would end the whole process, so it is
                // stored as a path that cannot equal the expected folder and shows its message in
                // the failure.
                results[i] = std::string("failed: ") + e.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(results, (std::vector<fs::path>{folder, folder}));
    EXPECT_TRUE(fs::exists(folder / kModelFolderCompleteMarker));
    EXPECT_NE(test::readFile(folder / "AudioEncoder.mlmodelc" / "model.json"), "left over");
    // One weight request for two installs: whichever runs second finds the finished folder instead
    // of downloading again.
    EXPECT_EQ(setup.hub.fileRequests("openai/whisper-tiny", "model.safetensors").size(), 1u);
}

// The folder of an older install (a marker that records no verification) is checked once more
// without the network: kept when its tokenizer parses, installed afresh when it does not.
TEST(CheckpointModelInstallerTest, AnOlderInstallIsCheckedAgainWithoutTheNetwork) {
    Installation setup;
    setup.hub.setRepository("openai/whisper-tiny", murmelo::tools::whisperCheckpointFiles());
    const fs::path folder = setup.installer.install("openai_whisper-tiny");

    test::writeFile(folder / kModelFolderCompleteMarker, "{\"checkpoint\":\"openai/whisper-tiny\"}\n");
    // Shows that a marker without a verification record makes the folder incomplete, which is what
    // sends the next install into the recheck.
    ASSERT_FALSE(isCompleteModelFolder(folder));
    setup.hub.clearRequests();
    EXPECT_EQ(setup.installer.install("openai_whisper-tiny"), folder);
    EXPECT_TRUE(isCompleteModelFolder(folder));
    EXPECT_TRUE(setup.hub.requests().empty());

    // A tokenizer that no longer parses (a page in its place): fetched and converted again.
    test::writeFile(folder / "tokenizer.json", "<html>sign in</html>");
    // The previous install made the folder complete again, so the marker has to be downgraded a
    // second time to bring the recheck back.
    test::writeFile(folder / kModelFolderCompleteMarker, "{}");
    EXPECT_EQ(setup.installer.install("openai_whisper-tiny"), folder);
    EXPECT_TRUE(isCompleteModelFolder(folder));
    // Compares with newly generated files, which relies on the generator giving the same bytes on
    // every call.
    EXPECT_EQ(test::readFile(folder / "tokenizer.json"), murmelo::tools::whisperCheckpointFiles().at("tokenizer.json"));
}

// Another process's install holds the store: a second install waits for it (and can be
// cancelled meanwhile) instead of writing the same files.
TEST(CheckpointModelInstallerTest, AnInstallWaitsForTheStoreLockOfAnotherInstall) {
    Installation setup;
    setup.hub.setRepository("openai/whisper-tiny", murmelo::tools::whisperCheckpointFiles());
    fs::create_directories(setup.store());
    // Kept in an optional so the lock can be released in the middle of the test; the empty stop
    // token means taking it cannot be cancelled.
    std::optional<InstallLock> other(std::in_place, setup.store(), std::stop_token{});

    std::stop_source cancel;
    std::promise<std::string> outcome;
    std::thread waiting([&] {
        try {
            setup.installer.install("openai_whisper-tiny", {}, cancel.get_token());
            outcome.set_value("installed");
        } catch (const HttpError& e) {
            outcome.set_value(e.kind() == HttpError::Kind::cancelled ? "cancelled" : e.what());
        } catch (const std::exception& e) {
            outcome.set_value(e.what());
        }
    });
    // May come before the thread reaches the lock or while it waits there; both orders must end in
    // "cancelled".
    cancel.request_stop();
    waiting.join();
    EXPECT_EQ(outcome.get_future().get(), "cancelled");
    EXPECT_TRUE(setup.hub.requests().empty()) << "nothing was fetched while the store was held";

    // Has to come before the next install, which has no stop token and would otherwise wait for a
    // lock this very thread holds.
    other.reset();
    EXPECT_TRUE(isCompleteModelFolder(setup.installer.install("openai_whisper-tiny")));
}

}  // namespace
}  // namespace tandro
