#include "platform/model_repository/checkpoint_model_installer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/http/http_error.h"
#include "platform/model_repository/model_folder.h"
#include "tests/support/checkpoint_hub.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_scale.h"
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
// except for a short stall window, a lower rate floor and a short deadline for heads, and pauses
// are recorded instead of slept.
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
        policy.stallWindow = test::scaledWait(2s);
        policy.minimumBytesPerSecond = 4096;
        policy.headDeadline = test::scaledWait(2s);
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

// The checkpoint with some of its files replaced.
std::map<std::string, std::string> checkpointWith(std::map<std::string, std::string> replaced) {
    auto files = checkpoint();
    for (auto& [name, body] : replaced) files[name] = std::move(body);
    return files;
}

std::string configWith(const char* key, nlohmann::json value) {
    auto config = nlohmann::json::parse(checkpoint().at("config.json"));
    config[key] = std::move(value);
    return config.dump();
}

// An HTTP date `offset` from now.
std::string httpDate(std::chrono::seconds offset) {
    const std::time_t when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + offset);
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::size_t requestsWithoutRange(const std::vector<test::CheckpointHub::Request>& requests) {
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [](const auto& request) { return !request.range; }));
}

bool anyFileFetched(const test::CheckpointHub& hub) {
    const auto requests = hub.requests();
    return std::any_of(requests.begin(), requests.end(),
                       [](const auto& request) { return request.path.rfind("/files/", 0) == 0; });
}

// Every misbehaviour ends as named, installs nothing that was not verified, writes nothing
// outside the hub's model folders, holds no byte past a listed size and stays within seconds.
TEST(CheckpointDownloadFaultsTest, AMisbehavingHubNeverGetsAnUnverifiedFileInstalled) {
    const std::string html = "<html><body>Please sign in to use this network.</body></html>\n";
    const std::string weights = "model.safetensors";
    struct Case {
        const char* name;
        std::function<void(test::CheckpointHub&)> arrange;
        Outcome outcome;
        std::vector<std::chrono::milliseconds> pauses = {};
        // The repository's files when not the checkpoint's own.
        std::map<std::string, std::string> files = {};
        // Changes to the fixture's transfer policy.
        std::function<void(HubApi::TransferPolicy&)> policy = {};
        // Local files left by an earlier run, in the checkpoint's download folder.
        std::function<void(const fs::path&)> before = {};
        // What else must hold afterwards.
        std::function<void(const test::CheckpointHub&)> check = {};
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
         }, HubError::Kind::checksumMismatch, {}, {}, {}, {}, [](const test::CheckpointHub& hub) {
             // Fetched whole once: the range that follows finds the hub's file ends there.
             EXPECT_EQ(requestsWithoutRange(hub.fileRequests(kRepo, "config.json")), 1u);
             EXPECT_TRUE(hub.fileRequests(kRepo, "model.safetensors").empty());
         }},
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
        {"head of config.json a line at a time", [](test::CheckpointHub& hub) {
             hub.slowHead(kRepo, "config.json", 200ms);
         }, HttpError::Kind::stalled, {}, {}, {}, {}, [&](const test::CheckpointHub& hub) {
             EXPECT_TRUE(hub.fileRequests(kRepo, weights).empty());
         }},
        {"head of the weights a line at a time, no rate floor", [&](test::CheckpointHub& hub) {
             hub.slowHead(kRepo, weights, 200ms);
         }, HttpError::Kind::stalled, {}, {}, [](HubApi::TransferPolicy& policy) { policy.minimumBytesPerSecond = 0; }},
        {"weights trickling below the rate floor", [&](test::CheckpointHub& hub) {
             hub.trickle(kRepo, weights, 4096);
         }, HttpError::Kind::stalled, {}, {}, [](HubApi::TransferPolicy& policy) {
             policy.minimumBytesPerSecond = HubApi::TransferPolicy{}.minimumBytesPerSecond;
         }, {}, [&](const test::CheckpointHub& hub) {
             // Each transfer after the first resumes where the one before stalled.
             const auto requests = hub.fileRequests(kRepo, weights);
             ASSERT_EQ(requests.size(), static_cast<std::size_t>(HubApi::kTransferAttempts));
             EXPECT_EQ(requestsWithoutRange(requests), 1u);
         }},
        {"weights listed without a size", [&](test::CheckpointHub& hub) { hub.unlistSize(kRepo, weights); },
         HubError::Kind::unverifiable, {}, {}, {}, {}, [](const test::CheckpointHub& hub) { EXPECT_FALSE(anyFileFetched(hub)); }},
        {"tokenizer listed without checksums", [](test::CheckpointHub& hub) { hub.unlistChecksums(kRepo, "tokenizer.json"); },
         HubError::Kind::unverifiable, {}, {}, {}, {}, [](const test::CheckpointHub& hub) { EXPECT_FALSE(anyFileFetched(hub)); }},
        {"config.json past the cap", [](test::CheckpointHub&) {}, HubError::Kind::unusable, {},
         checkpointWith({{"config.json", configWith("padding", std::string(6'000'000, ' '))}}), {}, {},
         [](const test::CheckpointHub& hub) { EXPECT_FALSE(anyFileFetched(hub)); }},
        {"config.json nested deeply", [](test::CheckpointHub&) {}, HubError::Kind::unusable, {},
         checkpointWith({{"config.json", std::string(3'000'000, '[')}}), {}, {},
         [&](const test::CheckpointHub& hub) { EXPECT_TRUE(hub.fileRequests(kRepo, weights).empty()); }},
        {"config.json with an impossible width", [](test::CheckpointHub&) {}, HubError::Kind::unusable, {},
         checkpointWith({{"config.json", configWith("d_model", 1'000'000'000)}}), {}, {},
         [&](const test::CheckpointHub& hub) { EXPECT_TRUE(hub.fileRequests(kRepo, weights).empty()); }},
        {"redirect to a host named like loopback", [](test::CheckpointHub& hub) {
             hub.redirectTo("http://127.0.0.1.example.invalid");
         }, HttpError::Kind::refused},
        {"complete partial file left before its rename", [](test::CheckpointHub&) {}, std::monostate{}, {}, {}, {},
         [&](const fs::path& raw) {
             fs::create_directories(raw);
             test::writeFile(HubApi::partialFile(raw / weights), checkpoint().at(weights));
         },
         [&](const test::CheckpointHub& hub) { EXPECT_TRUE(hub.fileRequests(kRepo, weights).empty()); }},
        {"503 with a Retry-After date past the longest pause", [](test::CheckpointHub& hub) {
             hub.busy(503, 1, httpDate(std::chrono::hours(1)));
         }, std::monostate{}, {HubApi::TransferPolicy{}.longestBusyPause}},
        {"429 with a Retry-After date gone by", [](test::CheckpointHub& hub) {
             hub.busy(429, 1, "Wed, 21 Oct 2015 07:28:00 GMT");
         }, std::monostate{}, {0ms}},
        {"tokenizer of three tokens", [](test::CheckpointHub&) {}, HubError::Kind::unusable, {},
         checkpointWith({{"tokenizer.json",
                          R"({"model":{"type":"BPE","vocab":{"a":0,"b":1,"c":2},"merges":[]},"added_tokens":[]})"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& files = c.files.empty() ? checkpoint() : c.files;
        FaultyInstall install;
        if (!c.files.empty()) install.hub.setRepository(kRepo, c.files);
        if (c.policy) {
            auto policy = install.api.transferPolicy();
            c.policy(policy);
            install.api.setTransferPolicy(policy);
        }
        if (c.before) c.before(install.raw());
        c.arrange(install.hub);
        const long peakBefore = peakKilobytes();
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = install.run();
        const auto took = std::chrono::steady_clock::now() - start;
        install.measure();

        EXPECT_EQ(describe(outcome), describe(c.outcome));
        EXPECT_EQ(install.pauses, c.pauses);
        EXPECT_LT(took, test::scaledWait(20s));
        // No side file is held or parsed past its cap: the peak grows by far less than the
        // hundreds of megabytes an unbounded parse of such a file takes.
        if (!c.files.empty()) {
            EXPECT_LT(peakKilobytes() - peakBefore, 64 * 1024);
        }
        if (c.check) c.check(install.hub);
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
            // The conversion's own folder in the store, gone again as checked above.
            if (fs::relative(file, install.store()).string().rfind("..", 0) != 0) continue;
            EXPECT_EQ(fs::relative(file, install.raw()).string().rfind("..", 0), std::string::npos)
                << "written outside the checkpoint folder: " << path;
            std::string name = fs::relative(file, install.raw()).string();
            const bool partial = name.size() > 11 && name.substr(name.size() - 11) == ".incomplete";
            if (partial) name.resize(name.size() - 11);
            ASSERT_TRUE(files.count(name)) << path;
            EXPECT_LE(size, files.at(name).size() + (name == "config.json" ? 100u : 0u)) << path;
            if (!partial && fs::exists(file, error)) {
                EXPECT_EQ(test::readFile(file), files.at(name)) << path;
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
