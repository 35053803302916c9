#include "platform/model_repository/checkpoint_model_installer.h"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <fstream>
#include <functional>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/http/http_error.h"
#include "platform/model_repository/model_folder.h"
#include "tests/support/checkpoint_hub.h"
#include "tests/support/peak_memory.h"
#include "tests/support/scoped_access_checks.h"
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

// Whether a thread whose writes all fail can run at all. The address sanitizer's runtime (with
// the undefined-behaviour checks built beside it) tells readable memory by writing it to a pipe,
// as when it checks a polymorphic object's type, and stops the process when that write fails
// for any reason but a bad address.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAThreadsWritesCanFail = false;
#else
constexpr bool kAThreadsWritesCanFail = true;
#endif

// From now on the calling thread's writes to files (any descriptor past standard error) fail as
// on a full disk, with "no space left on device", while every other thread writes as before.
// A thread cannot undo this: call it on a thread of its own. False when the system refuses.
bool fillTheDiskForThisThread() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_writev, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSPC & SECCOMP_RET_DATA)),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

// One install against a hub that misbehaves in one way. The transfer policy is the product's
// except for a short stall window, a lower rate floor and a short deadline for heads, and pauses
// are recorded instead of slept. The install runs on a thread of its own, whose disk can fill up
// at a chosen moment; the volume then reports 1 MB free, before that 1 TB.
struct FaultyInstall {
    test::CheckpointHub hub;
    test::TempDir base;
    HubApi api{base.path(), std::nullopt, hub.endpoint()};
    std::vector<std::chrono::milliseconds> pauses;
    // The largest size any file under the base folder ever had at the end of a transfer.
    std::map<std::string, std::uintmax_t> largest;
    // When the disk fills up, told from the install's progress; never when not set.
    std::function<bool(const HubProgress&)> fillDiskWhen;
    bool diskFull = false;
    // Whether the conversion's partial folder was still there when the free space of the full
    // disk was measured.
    bool partialFolderWhenMeasured = false;
    // The failure's message, and its cause and space for a local file that could not be written.
    std::string message;
    std::error_code cause;
    HubError::DiskSpace space;

    explicit FaultyInstall(const std::map<std::string, std::string>& files = checkpoint()) {
        hub.setRepository(kRepo, files);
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
        Outcome outcome;
        std::thread([&] { outcome = runHere(); }).join();
        return outcome;
    }

    Outcome runHere() {
        CheckpointModelInstaller installer(api, store());
        installer.setFreeSpaceQuery([this](const fs::path&) {
            std::error_code error;
            if (diskFull && fs::exists(store() / ("." + std::string(kModel) + ".installing"), error)) {
                partialFolderWhenMeasured = true;
            }
            return std::optional<std::uintmax_t>(diskFull ? std::uintmax_t{1'000'000} : std::uintmax_t{1'000'000'000'000});
        });
        try {
            installer.install(kModel, [this](const HubProgress& progress) {
                measure();
                if (fillDiskWhen && !diskFull && fillDiskWhen(progress)) diskFull = fillTheDiskForThisThread();
            });
            return {};
        } catch (const HubError& e) {
            message = e.what();
            cause = e.cause();
            space = e.space();
            return e.kind();
        } catch (const HttpError& e) {
            message = e.what();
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

using test::PeakMemory;

std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A safetensors file of `header` and `data`, the header padded with spaces so that the data
// starts at a multiple of 8, as the format's writers do.
std::string safetensors(std::string header, std::string_view data) {
    header.append((8 - header.size() % 8) % 8, ' ');
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((header.size() >> (8 * i)) & 0xFF);
    return bytes + header + std::string(data);
}

// The checkpoint's weights with `junk` (a JSON value) added to the header's metadata, the
// tensors as they are.
std::string weightsWithMetadataJunk(const std::string& junk) {
    const std::string& weights = checkpoint().at("model.safetensors");
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(weights[static_cast<std::size_t>(i)]);
    const std::string header = weights.substr(8, length);
    return safetensors("{\"__metadata__\":{\"junk\":" + junk + "}," + header.substr(1), std::string_view(weights).substr(8 + length));
}

// `count` copies of `piece`, comma-separated, as a JSON array.
std::string arrayOf(const std::string& piece, std::size_t count) {
    std::string text = "[";
    text.reserve(count * (piece.size() + 1) + 2);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += piece;
    }
    return text + "]";
}

// The share of the whole install (downloads and conversion, as its progress counts them) at
// which half the weights have arrived, and a quarter of them have been converted.
double halfTheWeightsFetched() {
    std::uint64_t all = 0;
    for (const auto& [name, body] : checkpoint()) all += body.size();
    const double weights = static_cast<double>(checkpoint().at("model.safetensors").size());
    return (static_cast<double>(all) - weights / 2) / (static_cast<double>(all) + weights);
}
double aQuarterOfTheWeightsConverted() {
    std::uint64_t all = 0;
    for (const auto& [name, body] : checkpoint()) all += body.size();
    const double weights = static_cast<double>(checkpoint().at("model.safetensors").size());
    return (static_cast<double>(all) + weights / 4) / (static_cast<double>(all) + weights);
}

std::function<bool(const HubProgress&)> at(double share) {
    return [share](const HubProgress& progress) {
        return progress.totalUnitCount > 0 &&
               static_cast<double>(progress.completedUnitCount) >= share * static_cast<double>(progress.totalUnitCount);
    };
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

// What an install of a capped file may add to the peak of the process.
constexpr long kPeakRiseBoundKilobytes = test::peakRiseBoundKilobytes(64);

// Every misbehaviour ends as named, installs nothing that was not verified, writes nothing
// outside the hub's model folders, holds no byte past a listed size, and ends within seconds
// when a limit of the transfer ends it.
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
        // When the disk fills up during the install (the volume then has 1 MB free).
        std::function<bool(const HubProgress&)> fillDiskWhen = {};
        // Part of the failure's message.
        const char* says = nullptr;
    };
    const auto noFileFetched = [](const test::CheckpointHub& hub) { EXPECT_FALSE(anyFileFetched(hub)); };
    const std::string deepList = R"({"siblings":[{"rfilename":"config.json","size":)" + nestedArrays(100'000) + "}]}";
    const std::string deepTokenizer = R"({"model":)" + nestedArrays(100'000) + "}";
    // 100 MiB of arrays ten deep, as the header's metadata: within the depth limit, past the cap.
    const std::string hugeHeader = safetensors(R"({"__metadata__":{"junk":)" + arrayOf(nestedArrays(10), (100u << 20) / 21) + "}}", "");
    // 6 MB of the same beside the true tensors: within both limits, parsed without keeping it.
    const std::string junkHeader = weightsWithMetadataJunk(arrayOf(nestedArrays(10), 6'000'000 / 21));
    const std::string unusedWeights = "model.fp32.safetensors";
    const auto withUnusedWeights = checkpointWith({{unusedWeights, "weights of another precision"}});
    const auto unusedWeightsNotFetched = [&](const test::CheckpointHub& hub) {
        EXPECT_TRUE(hub.fileRequests(kRepo, unusedWeights).empty());
    };
    auto withoutConfig = checkpoint();
    withoutConfig.erase("config.json");
    std::string hugeTokenizer = checkpoint().at("tokenizer.json");
    hugeTokenizer.resize(106'000'000, ' ');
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
        {"file list nested 100,000 deep", [&](test::CheckpointHub& hub) { hub.serveListingInstead(deepList); },
         HubError::Kind::invalidResponse, {}, {}, {}, {}, noFileFetched, {}, "nested more than"},
        {"tokenizer nested 100,000 deep, listed honestly", [](test::CheckpointHub&) {}, HubError::Kind::unusable, {},
         checkpointWith({{"tokenizer.json", deepTokenizer}}), {}, {}, {}, {}, "tokenizer"},
        {"100 MiB weights header, listed honestly", [](test::CheckpointHub&) {}, HubError::Kind::unusable, {},
         checkpointWith({{weights, hugeHeader}}), {}, {}, {}, {}, "header length"},
        {"6 MB of nested metadata in the weights header", [](test::CheckpointHub&) {}, std::monostate{}, {},
         checkpointWith({{weights, junkHeader}})},
        {"106 MB tokenizer, listed honestly", [](test::CheckpointHub&) {}, HubError::Kind::unusable, {},
         checkpointWith({{"tokenizer.json", hugeTokenizer}}), {}, {}, noFileFetched, {}, "listed with 106000000 bytes"},
        {"malformed sum of a file never fetched", [](test::CheckpointHub& hub) {
             hub.listBlobId(kRepo, "pytorch_model.bin", "not a sum");
         }, std::monostate{}, {}, checkpointWith({{"pytorch_model.bin", "pickled weights"}}), {}, {},
         [](const test::CheckpointHub& hub) { EXPECT_TRUE(hub.fileRequests(kRepo, "pytorch_model.bin").empty()); }},
        // Only the files the install fetches are checked: another precision's weights beside the
        // ones used may be listed in any way.
        {"63-digit SHA-256 of weights never fetched", [&](test::CheckpointHub& hub) {
             hub.rewriteEntry(kRepo, unusedWeights, [](nlohmann::json& entry) { entry["lfs"]["sha256"] = std::string(63, 'a'); });
         }, std::monostate{}, {}, withUnusedWeights, {}, {}, unusedWeightsNotFetched},
        {"size as a string of weights never fetched", [&](test::CheckpointHub& hub) {
             hub.rewriteEntry(kRepo, unusedWeights, [](nlohmann::json& entry) {
                 entry["size"] = "13";
                 entry["lfs"]["size"] = "13";
             });
         }, std::monostate{}, {}, withUnusedWeights, {}, {}, unusedWeightsNotFetched},
        {"weights never fetched listed without a size", [&](test::CheckpointHub& hub) { hub.unlistSize(kRepo, unusedWeights); },
         std::monostate{}, {}, withUnusedWeights, {}, {}, unusedWeightsNotFetched},
        {"63-digit SHA-256 of the weights used", [&](test::CheckpointHub& hub) {
             hub.rewriteEntry(kRepo, weights, [](nlohmann::json& entry) { entry["lfs"]["sha256"] = std::string(63, 'a'); });
         }, HubError::Kind::invalidResponse, {}, {}, {}, {}, noFileFetched},
        {"file list without config.json", [](test::CheckpointHub&) {}, HubError::Kind::invalidResponse, {},
         withoutConfig, {}, {}, noFileFetched, {}, "lacks config.json"},
        {"file list gzipped unasked", [](test::CheckpointHub& hub) {
             hub.serveListingInstead(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "compressed");
         }, HubError::Kind::invalidResponse, {}, {}, {}, {}, noFileFetched},
        {"the disk fills up during the download", [](test::CheckpointHub&) {}, HubError::Kind::fileWrite, {}, {}, {}, {},
         {}, at(halfTheWeightsFetched()), "No space left on device"},
        {"the disk fills up during the conversion", [](test::CheckpointHub&) {}, HubError::Kind::fileWrite, {}, {}, {},
         {}, {}, at(aQuarterOfTheWeightsConverted()), "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The full-disk rows run in the plain build only (see kAThreadsWritesCanFail).
        if (c.fillDiskWhen && !kAThreadsWritesCanFail) continue;
        const auto& files = c.files.empty() ? checkpoint() : c.files;
        FaultyInstall install(files);
        if (c.policy) {
            auto policy = install.api.transferPolicy();
            c.policy(policy);
            install.api.setTransferPolicy(policy);
        }
        if (c.before) c.before(install.raw());
        c.arrange(install.hub);
        install.fillDiskWhen = c.fillDiskWhen;
        const PeakMemory peak;
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = install.run();
        const auto took = std::chrono::steady_clock::now() - start;
        install.measure();

        EXPECT_EQ(describe(outcome), describe(c.outcome)) << install.message;
        EXPECT_EQ(install.pauses, c.pauses);
        // A row ended by a limit of the transfer (a rate floor, a head deadline) waits on the hub and
        // ends within those limits whatever the load. The others end by what the hub sent: their
        // time is fetching, checking and converting it, which a busy machine stretches many times
        // over, so their bound only tells a hang.
        const bool endedByALimit = c.outcome == Outcome{HttpError::Kind::stalled} || c.outcome == Outcome{HttpError::Kind::timeout};
        EXPECT_LT(took, test::scaledWait(endedByALimit ? 20s : 90s));
        if (c.says) {
            EXPECT_NE(install.message.find(c.says), std::string::npos) << install.message;
        }
        // No file is held or parsed past its cap, nor a header kept: the peak grows by far less
        // than the hundreds of megabytes an unbounded parse of such a file takes.
        if (!c.files.empty()) {
            EXPECT_LT(peak.riseKilobytes(), kPeakRiseBoundKilobytes);
        }
        // A disk that filled up is named as such, with the space the install needed and what is
        // free now.
        if (c.fillDiskWhen) {
            EXPECT_TRUE(install.diskFull) << "the disk did not fill up";
            EXPECT_EQ(install.cause, std::errc::no_space_on_device);
            EXPECT_EQ(install.space.available, std::uintmax_t{1'000'000});
            EXPECT_GT(install.space.needed.value_or(0), std::uintmax_t{1'000'000});
            EXPECT_FALSE(install.partialFolderWhenMeasured) << "free space measured before the partial files went";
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

// What a first install into `store` ended with: the HubError's kind and the system's reason, or
// nothing when it did not fail with one.
std::optional<std::pair<HubError::Kind, std::error_code>> firstInstallInto(const fs::path& store, FaultyInstall& install) {
    CheckpointModelInstaller installer(install.api, store);
    try {
        installer.install(kModel);
    } catch (const HubError& e) {
        return std::make_pair(e.kind(), e.cause());
    } catch (...) {
    }
    return std::nullopt;
}

// A first install whose model store cannot be made is named by the system's reason, as one whose
// store exists and cannot be written is, and asks nothing of the hub. The read-only disk is a
// real read-only bind mount, made in a child process with a mount namespace of its own (skipped
// where the system does not allow that); the missing permission is a real folder of mode 0555
// with the capabilities that override it dropped.
TEST(CheckpointDownloadFaultsTest, AStoreThatCannotBeMadeIsNamedByTheSystemsReason) {
    {
        SCOPED_TRACE("no permission");
        FaultyInstall install;
        const fs::path locked = install.base.path() / "locked";
        fs::create_directories(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        std::optional<std::pair<HubError::Kind, std::error_code>> outcome;
        {
            const test::ScopedAccessChecks checks;
            outcome = firstInstallInto(locked / "models", install);
        }
        fs::permissions(locked, fs::perms::owner_all);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->first, HubError::Kind::fileWrite);
        EXPECT_EQ(outcome->second, std::errc::permission_denied);
        EXPECT_TRUE(install.hub.requests().empty());
    }
    {
        SCOPED_TRACE("read-only disk");
        FaultyInstall install;
        const fs::path disk = install.base.path() / "read-only";
        fs::create_directories(disk);
        int answer[2];
        ASSERT_EQ(::pipe(answer), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(answer[0]);
            // -1: no read-only mount could be made here; else the kind and the reason's number.
            int result[2] = {-1, 0};
            if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount(disk.c_str(), disk.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                ::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) {
                const auto outcome = firstInstallInto(disk / "models", install);
                result[0] = outcome ? static_cast<int>(outcome->first) : -2;
                result[1] = outcome ? outcome->second.value() : 0;
            }
            [[maybe_unused]] const auto written = ::write(answer[1], result, sizeof result);
            ::_exit(0);
        }
        ::close(answer[1]);
        int result[2] = {-3, 0};
        const auto got = ::read(answer[0], result, sizeof result);
        ::close(answer[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof result));
        if (result[0] == -1) GTEST_SKIP() << "no read-only mount can be made here";
        EXPECT_EQ(result[0], static_cast<int>(HubError::Kind::fileWrite));
        EXPECT_EQ(std::error_code(result[1], std::generic_category()), std::errc::read_only_file_system);
        EXPECT_TRUE(install.hub.requests().empty());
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
