/*
 * Drives HubApi against a local scripted HTTP server and checks what it requests, what it writes
 * under a temporary base folder and which error it raises. A test scripts a listing reply at
 * /api/models/<repo>/revision/main and file bodies at /<repo>/resolve/main/<name>, then calls the
 * api and inspects both the disk and the server's request log. The listing's sizes and checksums
 * decide whether a download is accepted and whether a file on disk is kept, so they have to agree
 * with the scripted bodies unless a mismatch is the point. Replies and logged requests stay in the
 * server between steps, which is why some tests clear the log before counting.
 */
#include "platform/model_hub/hub_api.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/http/http_error.h"
#include "platform/model_hub/sha256_file.h"
#include "tests/support/http_test_server.h"
#include "tests/support/temp_dir.h"

namespace tandro {
namespace {

using test::HttpTestServer;
using test::ScriptedReply;

// A repository "org/models" with two model folders and a config file, as the hub lists it.
struct FakeHub {
    HttpTestServer server;
    // The tests below rely on these lengths: the two tiny files are 16 and 5000 bytes, the total
    // that the progress test expects.
    std::map<std::string, std::string> files{
        {"config.json", "{\"name\":\"x\"}"},
        {"openai_whisper-tiny/AudioEncoder.mlmodelc/model.json", "encoder manifest"},
        {"openai_whisper-tiny/TextDecoder.mlmodelc/model.json", std::string(5000, 'd')},
        {"openai_whisper-base/AudioEncoder.mlmodelc/model.json", "base"},
    };

    // Listing and replies are built from the same map, so the size and blob id of each entry match
    // the body served for it. Changing a body here needs no other edit in this struct.
    FakeHub() {
        nlohmann::json siblings = nlohmann::json::array();
        for (const auto& [name, body] : files) {
            siblings.push_back({{"rfilename", name}, {"size", body.size()}, {"blobId", gitBlobIdOfBytes(body)}});
            server.setReply("/org/models/resolve/main/" + name, ScriptedReply{200, body, "application/octet-stream"});
        }
        server.setReply("/api/models/org/models/revision/main", ScriptedReply{200, nlohmann::json{{"siblings", siblings}}.dump()});
    }
};

TEST(HubApiTest, ListsByGlobAndDownloadsASnapshotWithProgress) {
    FakeHub hub;
    test::TempDir dir;
    HubApi api(dir.path(), std::string("secret"), hub.server.url());

    EXPECT_EQ(api.getFilenames("org/models", "main", {"config.json"}), std::vector<std::string>{"config.json"});
    // "*" crosses folder boundaries.
    const auto tiny = api.getFilenames("org/models", "main", {"*tiny/*"});
    // The pattern is matched against the whole path, so it finds the AudioEncoder and TextDecoder
    // files of the tiny folder and neither the base folder nor config.json.
    EXPECT_EQ(tiny.size(), 2u);
    EXPECT_TRUE(api.getFilenames("org/models", "main", {"*large*"}).empty());
    const auto listing = hub.server.requestsTo("/api/models/org/models/revision/main");
    ASSERT_FALSE(listing.empty());
    EXPECT_EQ(listing.front().header("Authorization"), "Bearer secret");

    std::vector<HubProgress> reports;
    const auto folder = api.snapshot("org/models", "main", {"*tiny/*"}, [&](const HubProgress& p) { reports.push_back(p); });
    // The first "models" is a fixed folder under the base; "org/models" after it is the repository
    // id.
    EXPECT_EQ(folder, dir.path() / "models" / "org" / "models");
    EXPECT_EQ(test::readFile(folder / "openai_whisper-tiny/TextDecoder.mlmodelc/model.json"), std::string(5000, 'd'));
    EXPECT_EQ(test::readFile(folder / "openai_whisper-tiny/AudioEncoder.mlmodelc/model.json"), "encoder manifest");
    EXPECT_FALSE(std::filesystem::exists(folder / "openai_whisper-base"));
    EXPECT_FALSE(std::filesystem::exists(folder / "openai_whisper-tiny/TextDecoder.mlmodelc/model.json.incomplete"));
    // At least two reports are needed for the first to show 0 and the last to show 1; the
    // assertion also guards front() and back() against an empty vector.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front().fractionCompleted(), 0.0);
    EXPECT_EQ(reports.back().fractionCompleted(), 1.0);
    // Only the files the glob selects count: 5000 for the TextDecoder and 16 for "encoder
    // manifest".
    EXPECT_EQ(reports.back().totalUnitCount, 5000 + 16);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].fractionCompleted(), reports[i - 1].fractionCompleted());
    }
    for (const auto& request : hub.server.requestsTo("/org/models/resolve/main/openai_whisper-tiny/AudioEncoder.mlmodelc/model.json")) {
        EXPECT_EQ(request.header("Authorization"), "Bearer secret");
    }

    // Files already complete on disk are not fetched again.
    hub.server.clearRequests();
    api.snapshot("org/models", "main", {"*tiny/*"});
    // The single request is the listing, which is asked for again because it tells whether the two
    // files on disk are still the right ones.
    EXPECT_EQ(hub.server.requestCount(), 1u);
}

TEST(HubApiTest, RefusalsAndUnsafeNamesFailWithoutPartialFiles) {
    FakeHub hub;
    test::TempDir dir;
    HubApi api(dir.path(), std::nullopt, hub.server.url());

    hub.server.setReply("/api/models/org/missing/revision/main", ScriptedReply{404, "{\"error\":\"nope\"}"});
    try {
        api.getFilenames("org/missing", "main", {"*"});
        FAIL();
    } catch (const HubError& e) {
        // A refusal by status keeps the number, so callers can tell a 404 from a reply that
        // arrived but could not be read.
        EXPECT_EQ(e.kind(), HubError::Kind::httpStatus);
        EXPECT_EQ(e.status(), 404);
    }
    hub.server.setReply("/api/models/org/broken/revision/main", ScriptedReply{200, "not json"});
    EXPECT_THROW(api.getFilenames("org/broken", "main", {"*"}), HubError);

    // A listed name that climbs out of the repository folder fails before anything is written.
    hub.server.setReply("/api/models/org/evil/revision/main",
                        ScriptedReply{200, R"({"siblings":[{"rfilename":"ok.txt"},{"rfilename":"../../escape.txt"}]})"});
    try {
        api.snapshot("org/evil", "main", {"*"});
        FAIL();
    } catch (const HubError& e) {
        EXPECT_EQ(e.kind(), HubError::Kind::unsafePath);
    }
    // ok.txt comes first in the listing, yet not even the folder exists: all names have to be
    // checked before the first file is fetched.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "models" / "org" / "evil"));
    // The repository id becomes part of a local path too, so it is held to the same kind of rule
    // as file names.
    EXPECT_THROW(api.getFilenames("../x", "main", {"*"}), HubError);

    // A file the hub refuses ends the snapshot with its status and leaves no partial file.
    hub.server.setReply("/org/models/resolve/main/config.json", ScriptedReply{403, "denied"});
    try {
        api.snapshot("org/models", "main", {"config.json"});
        FAIL();
    } catch (const HubError& e) {
        EXPECT_EQ(e.status(), 403);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "models/org/models/config.json"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "models/org/models/config.json.incomplete"));

    // An unreachable hub is a transport failure.
    HubApi offline(dir.path(), std::nullopt, "http://127.0.0.1:1");
    // HttpError means that no answer came, HubError that the answer or a name was unacceptable;
    // callers have to handle both.
    EXPECT_THROW(offline.getFilenames("org/models", "main", {"*"}), HttpError);
}

TEST(HubApiTest, DefaultsAndPathRules) {
    ::setenv("TANDRO_HUB_ENDPOINT", "http://127.0.0.1:9/mirror", 1);
    EXPECT_EQ(HubApi::defaultEndpoint(), "http://127.0.0.1:9/mirror");
    // The variable is read when the api is constructed without an endpoint. It belongs to the
    // whole process, so it is unset before the built-in default is checked.
    EXPECT_EQ(HubApi().endpoint(), "http://127.0.0.1:9/mirror");
    ::unsetenv("TANDRO_HUB_ENDPOINT");
    EXPECT_EQ(HubApi::defaultEndpoint(), "https://huggingface.co");

    HubApi api(std::filesystem::path("/base"));
    EXPECT_EQ(api.localRepoLocation("openai/whisper-tiny"), std::filesystem::path("/base/models/openai/whisper-tiny"));

    // A safe path is relative and has no empty, "." or ".." component and no backslash. "a/../b"
    // is refused although it would stay inside the folder.
    for (const auto& [path, safe] : std::vector<std::pair<std::string, bool>>{
             {"a/b.json", true}, {"a", true}, {"", false}, {"/etc/passwd", false}, {"a/../b", false},
             {"a//b", false}, {"./a", false}, {"a\\b", false}}) {
        EXPECT_EQ(isSafeRepositoryPath(path), safe) << path;
    }
    // Slashes stay as separators while the space and the plus sign within a component are
    // percent-encoded.
    EXPECT_EQ(encodeHubPath("a b/c+d.json"), "a%20b/c%2Bd.json");
}

// 1000 bytes and their SHA-256 (computed outside this code).
const std::string kWeights = [] {
    // 100 rounds of ten digits give the 1000 bytes that the listings below state as the size.
    std::string text;
    for (int i = 0; i < 100; ++i) text += "0123456789";
    return text;
}();
constexpr const char* kWeightsSha256 = "ab6c5f3237f551d208fc2ca5225a4cca20b3fd638794a804f0ed5549d5041734";

void listOne(HttpTestServer& server, const nlohmann::json& sibling) {
    server.setReply("/api/models/org/ckpt/revision/main",
                    ScriptedReply{200, nlohmann::json{{"siblings", nlohmann::json::array({sibling})}}.dump()});
}

TEST(HubApiTest, ListingCarriesSumsAndRejectsImplausibleSizes) {
    HttpTestServer server;
    test::TempDir dir;
    HubApi api(dir.path(), std::nullopt, server.url());
    std::string upper = kWeightsSha256;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The size appears only inside "lfs", so this also shows that it is read from there when the
    // entry has none of its own.
    listOne(server, {{"rfilename", "model.safetensors"}, {"lfs", {{"sha256", upper}, {"size", 1000}}}});
    const auto files = api.listFiles("org/ckpt", "main", {"*"});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, 1000);
    // The sum was listed in upper case and comes back in lower case, so it can be compared
    // directly with a computed one.
    EXPECT_EQ(files[0].sha256, kWeightsSha256);

    // A size or sum that cannot be read refuses its own file when it is to be fetched, with a
    // message that quotes no more of the value than a few dozen characters, and leaves the files
    // beside it alone.
    const std::vector<nlohmann::json> broken{
        {{"rfilename", "a"}, {"size", -1}},
        {{"rfilename", "a"}, {"size", std::uint64_t{1} << 63}},
        {{"rfilename", "a"}, {"size", std::int64_t{1} << 50}},
        {{"rfilename", "a"}, {"size", "12"}},
        {{"rfilename", "a"}, {"size", 3}, {"lfs", {{"sha256", "not a sum"}}}},
        {{"rfilename", "a"}, {"size", 3}, {"blobId", std::string(1'000'000, 'x')}},
        {{"rfilename", "a"}, {"size", nlohmann::json::array({std::string(1'000'000, '1')})}},
    };
    const nlohmann::json good{{"rfilename", "b"}, {"size", 1000}, {"lfs", {{"sha256", kWeightsSha256}, {"size", 1000}}}};
    server.setReply("/org/ckpt/resolve/main/b", ScriptedReply{200, kWeights, "application/octet-stream"});
    // The sizes fail for different reasons: -1 is negative, 2^63 is one past the largest signed
    // 64-bit value, and 2^50 fits but is implausible. The million-character values are there to
    // test the length of the message.
    for (const auto& sibling : broken) {
        server.setReply("/api/models/org/ckpt/revision/main",
                        ScriptedReply{200, nlohmann::json{{"siblings", nlohmann::json::array({sibling, good})}}.dump()});
        const auto listed = api.listFiles("org/ckpt", "main", {"*"});
        ASSERT_EQ(listed.size(), 2u);
        // Listing itself succeeds and marks the entry; the error is raised only once that entry is
        // passed to fetchListedFiles.
        EXPECT_TRUE(listed[0].unreadable.has_value());
        try {
            api.fetchListedFiles("org/ckpt", "main", {listed[0]});
            ADD_FAILURE() << sibling.dump().substr(0, 80);
        } catch (const HubError& e) {
            EXPECT_EQ(e.kind(), HubError::Kind::invalidResponse);
            EXPECT_LT(std::string(e.what()).size(), 300u);
        }
        // The first round downloads "b"; later rounds find the matching file in the same temporary
        // folder. Either way the call returns the repository folder.
        EXPECT_EQ(api.fetchListedFiles("org/ckpt", "main", {listed[1]}), api.localRepoLocation("org/ckpt"));
    }

    // A list that is not one, or is nested past the depth limit, is refused whole, and its text
    // stays out of the message.
    for (const std::string& body : {std::string(R"({"siblings":)") + std::string(100'000, '[') + std::string(100'000, ']') + "}",
                                    std::string(R"({"siblings":{"rfilename":"a"}})"), std::string("[1,2,3]")}) {
        // The three bodies are an array nested 100,000 deep, an object where the list belongs, and
        // a top-level array without "siblings".
        server.setReply("/api/models/org/ckpt/revision/main", ScriptedReply{200, body});
        try {
            api.listFiles("org/ckpt", "main", {"*"});
            ADD_FAILURE() << body.substr(0, 40);
        } catch (const HubError& e) {
            EXPECT_EQ(e.kind(), HubError::Kind::invalidResponse);
            EXPECT_LT(std::string(e.what()).size(), 300u);
        }
    }
}

// Resuming with ranges is shown against a file host that honours them, in the model
// repository's installer tests; this server answers ranges its own way.
TEST(HubApiTest, ContentNotMatchingTheListedSumIsDeletedAndRefused) {
    HttpTestServer server;
    test::TempDir dir;
    HubApi api(dir.path(), std::nullopt, server.url());
    const auto folder = dir.path() / "models/org/ckpt";
    listOne(server, {{"rfilename", "model.safetensors"}, {"size", 1000}, {"lfs", {{"sha256", kWeightsSha256}, {"size", 1000}}}});
    server.setReply("/org/ckpt/resolve/main/model.safetensors", ScriptedReply{200, kWeights, "application/octet-stream"});
    api.snapshot("org/ckpt", "main", {"*"});
    EXPECT_EQ(test::readFile(folder / "model.safetensors"), kWeights);

    // Without this removal the matching file would be kept and the altered body never requested.
    std::filesystem::remove(folder / "model.safetensors");
    std::string altered = kWeights;
    // Replacing one byte leaves the length at 1000, so only the checksum can reveal the change.
    altered[500] = 'x';
    server.setReply("/org/ckpt/resolve/main/model.safetensors", ScriptedReply{200, altered, "application/octet-stream"});
    try {
        api.snapshot("org/ckpt", "main", {"*"});
        ADD_FAILURE();
    } catch (const HubError& e) {
        EXPECT_EQ(e.kind(), HubError::Kind::checksumMismatch);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "model.safetensors"));
    EXPECT_FALSE(std::filesystem::exists(folder / "model.safetensors.incomplete"));
}

// A file already at its final name is kept only when it matches the listing: one of the right
// size but other content (left by an older version, changed since) is fetched again.
TEST(HubApiTest, AFileInPlaceIsKeptOnlyWhenItMatchesTheListing) {
    HttpTestServer server;
    const std::string body = "{\"vocab\":1}";
    nlohmann::json siblings = nlohmann::json::array();
    // There is no "lfs" part, so the git blob id is the only checksum available for this file.
    siblings.push_back({{"rfilename", "tokenizer.json"}, {"size", body.size()}, {"blobId", gitBlobIdOfBytes(body)}});
    server.setReply("/api/models/org/repo/revision/main", ScriptedReply{200, nlohmann::json{{"siblings", siblings}}.dump()});
    server.setReply("/org/repo/resolve/main/tokenizer.json", ScriptedReply{200, body, "application/octet-stream"});
    test::TempDir dir;
    HubApi api(dir.path(), std::nullopt, server.url());
    const auto folder = api.localRepoLocation("org/repo");
    std::filesystem::create_directories(folder);

    for (const bool stale : {true, false}) {
        SCOPED_TRACE(stale ? "stale file" : "matching file");
        // The stale copy is as long as the true body, 11 bytes, so a comparison of sizes alone
        // would keep it.
        test::writeFile(folder / "tokenizer.json", stale ? std::string(body.size(), 'x') : body);
        server.clearRequests();
        api.fetchListedFiles("org/repo", "main", api.listFiles("org/repo", "main", {"*"}));
        EXPECT_EQ(test::readFile(folder / "tokenizer.json"), body);
        // Only requests for the file are counted, not the listing: one download replaces the stale
        // copy, none is made for the matching one.
        EXPECT_EQ(server.requestsTo("/org/repo/resolve/main/tokenizer.json").size(), stale ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tandro
