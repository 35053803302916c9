#include "platform/model_repository/checkpoint_model_installer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/http/http_error.h"
#include "platform/model_repository/model_folder.h"
#include "tests/support/checkpoint_hub.h"
#include "tests/support/temp_dir.h"
#include "tools/whisper_checkpoint_writer.h"

namespace tandro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRepo = "openai/whisper-tiny";
constexpr const char* kModel = "openai_whisper-tiny";

const std::map<std::string, std::string>& checkpoint() {
    static const auto files = murmelo::tools::whisperCheckpointFiles();
    return files;
}

// What an install ended with: success, a HubError kind or an HttpError kind.
using Outcome = std::variant<std::monostate, HubError::Kind, HttpError::Kind>;

std::string describe(const Outcome& outcome) {
    if (std::holds_alternative<std::monostate>(outcome)) return "installed";
    if (const auto* hub = std::get_if<HubError::Kind>(&outcome)) return "HubError " + std::to_string(static_cast<int>(*hub));
    return "HttpError " + std::to_string(static_cast<int>(std::get<HttpError::Kind>(outcome)));
}

// One install against a hub that misbehaves in one way. The transfer policy is the product's
// except for a short stall window, and pauses are recorded instead of slept.
struct FaultyInstall {
    test::CheckpointHub hub;
    test::TempDir base;
    HubApi api{base.path(), std::nullopt, hub.endpoint()};
    std::vector<std::chrono::milliseconds> pauses;
    // The largest size any file under the base folder ever had at the end of a transfer.
    std::map<std::string, std::uintmax_t> largest;

    FaultyInstall() {
        hub.setRepository(kRepo, checkpoint());
        HubApi::TransferPolicy policy;
        policy.stallWindow = 1s;
        policy.minimumBytesPerSecond = 4096;
        policy.pause = [this](std::chrono::milliseconds length, std::stop_token) { pauses.push_back(length); };
        api.setTransferPolicy(policy);
    }

    fs::path store() const { return api.localRepoLocation("pellaminc/murmelo-coreml"); }
    fs::path raw() const { return api.localRepoLocation(kRepo); }

    Outcome run() {
        CheckpointModelInstaller installer(api, store());
        try {
            installer.install(kModel, [this](const HubProgress&) { measure(); });
            return {};
        } catch (const HubError& e) {
            return e.kind();
        } catch (const HttpError& e) {
            return e.kind();
        }
    }

    void measure() {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(base.path(), error)) {
            if (!entry.is_regular_file(error)) continue;
            auto& size = largest[entry.path().string()];
            size = std::max<std::uintmax_t>(size, entry.file_size(error));
        }
    }
};

// Every misbehaviour ends as named, installs nothing that was not verified, writes nothing
// outside the hub's model folders, holds no byte past a listed size and stays within seconds.
TEST(CheckpointDownloadFaultsTest, AMisbehavingHubNeverGetsAnUnverifiedFileInstalled) {
    const std::string html = "<html><body>Please sign in to use this network.</body></html>\n";
    struct Case {
        const char* name;
        std::function<void(test::CheckpointHub&)> arrange;
        Outcome outcome;
        std::vector<std::chrono::milliseconds> pauses = {};
    };
    const Case cases[] = {
        {"short file", [](test::CheckpointHub& hub) {
             const std::string& tokenizer = checkpoint().at("tokenizer.json");
             hub.serveInstead(kRepo, "tokenizer.json", tokenizer.substr(0, tokenizer.size() / 3));
         }, HubError::Kind::checksumMismatch},
        {"HTML page for a small file, ranges ignored", [&](test::CheckpointHub& hub) {
             hub.ignoreRanges();
             hub.serveInstead(kRepo, "tokenizer.json", html);
         }, HubError::Kind::checksumMismatch},
        {"listed size larger than the file", [](test::CheckpointHub& hub) {
             hub.listSize(kRepo, "config.json", static_cast<std::int64_t>(checkpoint().at("config.json").size()) + 100);
         }, HubError::Kind::checksumMismatch},
        {"listed size smaller than the file", [](test::CheckpointHub& hub) {
             hub.listSize(kRepo, "tokenizer.json", static_cast<std::int64_t>(checkpoint().at("tokenizer.json").size()) - 10);
         }, HubError::Kind::checksumMismatch},
        {"endless weights", [](test::CheckpointHub& hub) { hub.endless(kRepo, "model.safetensors"); },
         HubError::Kind::checksumMismatch},
        {"endless config", [](test::CheckpointHub& hub) { hub.endless(kRepo, "config.json"); },
         HubError::Kind::checksumMismatch},
        {"endless file list", [](test::CheckpointHub& hub) { hub.endlessListing(); }, HubError::Kind::invalidResponse},
        {"trickle", [](test::CheckpointHub& hub) { hub.trickle(kRepo, "model.safetensors", 200); },
         HttpError::Kind::stalled},
        {"429 then success", [](test::CheckpointHub& hub) { hub.busy(429, 1, "7"); }, std::monostate{}, {7s}},
        {"503 twice then success", [](test::CheckpointHub& hub) { hub.busy(503, 2); }, std::monostate{}, {2s, 4s}},
        {"redirect to plain http elsewhere", [](test::CheckpointHub& hub) { hub.redirectTo("http://example.invalid"); },
         HttpError::Kind::refused},
        {"wrong git blob id", [](test::CheckpointHub& hub) {
             hub.listBlobId(kRepo, "tokenizer_config.json", std::string(40, 'a'));
         }, HubError::Kind::checksumMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultyInstall install;
        c.arrange(install.hub);
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = install.run();
        const auto took = std::chrono::steady_clock::now() - start;
        install.measure();

        EXPECT_EQ(describe(outcome), describe(c.outcome));
        EXPECT_EQ(install.pauses, c.pauses);
        EXPECT_LT(took, 20s);
        const fs::path folder = install.store() / kModel;
        if (std::holds_alternative<std::monostate>(c.outcome)) {
            EXPECT_TRUE(isCompleteModelFolder(folder));
            continue;
        }
        // Nothing installed, nothing hidden left in the store.
        std::error_code error;
        EXPECT_FALSE(fs::exists(folder, error));
        EXPECT_TRUE(!fs::exists(install.store(), error) || fs::is_empty(install.store(), error));
        // Every file at its final name is the true file; no file ever exceeded its listed size.
        for (const auto& [path, size] : install.largest) {
            const fs::path file(path);
            EXPECT_EQ(fs::relative(file, install.raw()).string().rfind("..", 0), std::string::npos)
                << "written outside the checkpoint folder: " << path;
            std::string name = fs::relative(file, install.raw()).string();
            const bool partial = name.size() > 11 && name.substr(name.size() - 11) == ".incomplete";
            if (partial) name.resize(name.size() - 11);
            ASSERT_TRUE(checkpoint().count(name)) << path;
            EXPECT_LE(size, checkpoint().at(name).size() + (name == "config.json" ? 100u : 0u)) << path;
            if (!partial && fs::exists(file, error)) {
                EXPECT_EQ(test::readFile(file), checkpoint().at(name)) << path;
            }
        }
    }
}

// The free-space estimate follows the weights' own dtypes, not what config.json claims.
TEST(CheckpointDownloadFaultsTest, TheFreeSpaceEstimateReadsTheWeightsHeaders) {
    struct Case {
        const char* name;
        murmelo::tools::CheckpointPrecision precision;
        bool fits;
    };
    const Case cases[] = {
        {"half floats under a float32 config", murmelo::tools::CheckpointPrecision::float16, false},
        {"float32 weights", murmelo::tools::CheckpointPrecision::float32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        murmelo::tools::WhisperCheckpointOptions options;
        options.precision = c.precision;
        auto files = murmelo::tools::whisperCheckpointFiles(options);
        auto config = nlohmann::json::parse(files.at("config.json"));
        config["torch_dtype"] = "float32";
        files["config.json"] = config.dump();
        test::CheckpointHub hub;
        hub.setRepository(kRepo, files);
        test::TempDir base;
        HubApi api(base.path(), std::nullopt, hub.endpoint());
        CheckpointModelInstaller installer(api, api.localRepoLocation("pellaminc/murmelo-coreml"));
        std::uintmax_t download = 0;
        for (const auto& [name, bytes] : files) download += bytes.size();
        const std::uintmax_t weights = files.at("model.safetensors").size();
        // Room for the download and 60 % of the weights: enough when F32 matrices halve, not
        // when the matrices are F16 already.
        installer.setFreeSpaceQuery([&](const fs::path&) { return std::optional<std::uintmax_t>(download + weights * 6 / 10); });
        try {
            installer.install(kModel);
            EXPECT_TRUE(c.fits);
        } catch (const HubError& e) {
            EXPECT_FALSE(c.fits) << e.what();
            EXPECT_EQ(e.kind(), HubError::Kind::insufficientSpace) << e.what();
            EXPECT_EQ(hub.fileRequests(kRepo, "model.safetensors").size(), 2u) << "only the header was read";
        }
    }
}

}  // namespace
}  // namespace tandro
