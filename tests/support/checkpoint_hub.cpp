#include "tests/support/checkpoint_hub.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "platform/model_hub/sha256_file.h"

namespace tandro::test {

namespace {

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

CheckpointHub::CheckpointHub() : server_(std::make_unique<httplib::Server>()) {
    auto record = [this](const httplib::Request& request) {
        std::lock_guard lock(mutex_);
        Request recorded{request.path, std::nullopt};
        if (request.has_header("Range")) recorded.range = request.get_header_value("Range");
        requests_.push_back(recorded);
    };
    server_->Get(R"(/api/models/(.+)/revision/main)", [this, record](const httplib::Request& request, httplib::Response& response) {
        record(request);
        std::lock_guard lock(mutex_);
        const auto repo = repositories_.find(request.matches[1]);
        if (repo == repositories_.end()) {
            response.status = 404;
            response.set_content(R"({"error":"Repository not found"})", "application/json");
            return;
        }
        nlohmann::json siblings = nlohmann::json::array();
        for (const auto& [name, body] : repo->second) {
            nlohmann::json sibling{{"rfilename", name}, {"size", body.size()}};
            if (endsWith(name, ".safetensors")) sibling["lfs"] = {{"sha256", sha256OfBytes(body)}, {"size", body.size()}};
            siblings.push_back(sibling);
        }
        response.set_content(nlohmann::json{{"siblings", siblings}}.dump(), "application/json");
    });
    server_->Get(R"(/files/(.+))", [this, record](const httplib::Request& request, httplib::Response& response) {
        record(request);
        // The range is answered here, not by the server library.
        const_cast<httplib::Request&>(request).ranges.clear();
        std::string body;
        bool cut = false;
        {
            std::lock_guard lock(mutex_);
            const std::string key = request.matches[1];
            std::optional<std::string> found;
            for (const auto& [repo, files] : repositories_) {
                for (const auto& [name, content] : files) {
                    if (repo + "/" + name == key) found = content;
                }
            }
            if (!found) {
                response.status = 404;
                return;
            }
            body = *found;
            if (corrupted_.count(key) && !body.empty()) body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x5A);
            cut = cutOff_.erase(key) > 0;
        }
        std::size_t offset = 0;
        if (request.has_header("Range") && !ignoreRanges_) {
            const std::string range = request.get_header_value("Range");
            offset = static_cast<std::size_t>(std::stoull(range.substr(range.find('=') + 1)));
            if (offset >= body.size()) {
                response.status = 416;
                return;
            }
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                     std::to_string(body.size() - 1) + "/" + std::to_string(body.size()));
        } else {
            response.status = 200;
        }
        auto content = std::make_shared<std::string>(body.substr(offset));
        const std::size_t stopAt = cut ? content->size() / 2 : content->size();
        response.set_content_provider(content->size(), "application/octet-stream",
                                      [content, stopAt](std::size_t at, std::size_t length, httplib::DataSink& sink) {
                                          if (at >= stopAt) return false;
                                          sink.write(content->data() + at, std::min(length, stopAt - at));
                                          return true;
                                      });
    });
    server_->Get(R"(/(.+)/resolve/main/(.+))", [this, record](const httplib::Request& request, httplib::Response& response) {
        record(request);
        response.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/files/" + request.matches[1].str() + "/" +
                                  request.matches[2].str(),
                              302);
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the checkpoint hub could not bind to 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server whose loop runs.
    while (!server_->is_running()) std::this_thread::yield();
}

CheckpointHub::~CheckpointHub() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string CheckpointHub::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

void CheckpointHub::setRepository(const std::string& repo, std::map<std::string, std::string> files) {
    std::lock_guard lock(mutex_);
    repositories_[repo] = std::move(files);
}

void CheckpointHub::cutOffOnce(const std::string& repo, const std::string& file) {
    std::lock_guard lock(mutex_);
    cutOff_.insert(repo + "/" + file);
}

void CheckpointHub::corrupt(const std::string& repo, const std::string& file) {
    std::lock_guard lock(mutex_);
    corrupted_.insert(repo + "/" + file);
}

std::vector<CheckpointHub::Request> CheckpointHub::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<CheckpointHub::Request> CheckpointHub::fileRequests(const std::string& repo, const std::string& file) const {
    std::vector<Request> matching;
    for (const auto& request : requests()) {
        if (request.path == "/files/" + repo + "/" + file) matching.push_back(request);
    }
    return matching;
}

void CheckpointHub::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace tandro::test
