#pragma once

// A model hub on 127.0.0.1 serving checkpoint repositories from memory the way the public hub
// does: the file list with sizes (and, for weight files, their SHA-256 in an "lfs" entry) at
// /api/models/<repo>/revision/main, and /<repo>/resolve/main/<file> redirecting to a separate
// file route (/files/<repo>/<file>) that honours "Range: bytes=N-". Faults can be scripted: a
// transfer cut off half way, a file served with content that does not match its listed sum.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tandro::test {

class CheckpointHub {
public:
    struct Request {
        std::string path;
        std::optional<std::string> range;
    };

    CheckpointHub();
    ~CheckpointHub();
    CheckpointHub(const CheckpointHub&) = delete;
    CheckpointHub& operator=(const CheckpointHub&) = delete;

    std::string endpoint() const;

    void setRepository(const std::string& repo, std::map<std::string, std::string> files);
    // The next full transfer of the file stops after half its bytes (the connection closes).
    void cutOffOnce(const std::string& repo, const std::string& file);
    // The file is served with one byte changed; the listing keeps the true sum.
    void corrupt(const std::string& repo, const std::string& file);
    // Answers every file request with the whole file (200), as servers without range support do.
    void ignoreRanges() { ignoreRanges_ = true; }

    std::vector<Request> requests() const;
    // Requests of the file route (after the redirect) for this file.
    std::vector<Request> fileRequests(const std::string& repo, const std::string& file) const;
    void clearRequests();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, std::string>> repositories_;
    std::set<std::string> cutOff_;
    std::set<std::string> corrupted_;
    std::vector<Request> requests_;
    std::atomic<bool> ignoreRanges_{false};
};

}  // namespace tandro::test
