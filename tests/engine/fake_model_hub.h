#pragma once

// A model hub on 127.0.0.1 serving repositories from memory, in the hub's HTTP API: the file
// list of a repository at revision "main" and each file under /<repo>/resolve/main/<path>.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/model_hub/sha256_file.h"
#include "tests/support/http_test_server.h"

namespace murmelo::test {

class FakeModelHub {
public:
    // Replaces the repository's files.
    void setRepository(const std::string& repo, const std::map<std::string, std::string>& files) {
        nlohmann::json siblings = nlohmann::json::array();
        for (const auto& [name, body] : files) {
            siblings.push_back({{"rfilename", name}, {"size", body.size()}, {"blobId", tandro::gitBlobIdOfBytes(body)}});
            server.setReply("/" + repo + "/resolve/main/" + name,
                            tandro::test::ScriptedReply{200, body, "application/octet-stream"});
        }
        server.setReply(listingPath(repo), tandro::test::ScriptedReply{200, nlohmann::json{{"siblings", siblings}}.dump()});
    }

    static std::string listingPath(const std::string& repo) { return "/api/models/" + repo + "/revision/main"; }
    std::string endpoint() const { return server.url(); }

    tandro::test::HttpTestServer server;
};

}  // namespace murmelo::test
