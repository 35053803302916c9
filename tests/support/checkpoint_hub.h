#pragma once

// A model hub on 127.0.0.1 serving checkpoint repositories from memory the way the public hub
// does: the file list with sizes (and, for weight files, their SHA-256 in an "lfs" entry) at
// /api/models/<repo>/revision/main, and /<repo>/resolve/main/<file> redirecting to a separate
// file route (/files/<repo>/<file>) that honours "Range: bytes=N-" and "bytes=N-M". Every file is
// listed with its git blob id ("blobId"; for weight files, as on the hub, the id of the large-file
// pointer, not of the content). Faults can be scripted the way networks and servers misbehave: a
// transfer cut off half way, content that does not match the listing, a listing that lies about a
// size or blob id, a listing without a size or checksums, endless or trickling bodies, a head
// sent a line at a time, an endless file list, busy answers (429, 503), and redirects elsewhere.
// A range past the end answers 416 with "Content-Range: bytes */<size>", as servers do.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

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
    // The file route serves `body` for the file (a captive portal's page, a short file); the
    // listing keeps the true size and sums.
    void serveInstead(const std::string& repo, const std::string& file, std::string body);
    // The listing gives this size for the file (the content stays as it is).
    void listSize(const std::string& repo, const std::string& file, std::int64_t size);
    // The listing gives this git blob id for the file.
    void listBlobId(const std::string& repo, const std::string& file, std::string blobId);
    // The listing leaves out the file's size.
    void unlistSize(const std::string& repo, const std::string& file);
    // The listing leaves out the file's checksums (its blob id and SHA-256).
    void unlistChecksums(const std::string& repo, const std::string& file);
    // The listing's entry of the file is changed by `change` after it is made (a malformed
    // SHA-256, a size written as a string).
    void rewriteEntry(const std::string& repo, const std::string& file, std::function<void(nlohmann::json&)> change);
    // The file's answer is a head that never ends: a status line, then one header line every
    // `interval`, from a server of its own on 127.0.0.1 that /<repo>/resolve/main/<file>
    // redirects to.
    void slowHead(const std::string& repo, const std::string& file, std::chrono::milliseconds interval);
    // The file's body never ends: its content, then zeros for ever.
    void endless(const std::string& repo, const std::string& file);
    // The file list never ends.
    void endlessListing() { endlessListing_ = true; }
    // The file list is `body`, whatever the repository holds.
    void serveListingInstead(std::string body);
    // The file's body arrives one byte at a time, `bytesPerSecond` of them a second.
    void trickle(const std::string& repo, const std::string& file, int bytesPerSecond);
    // The next `count` requests of any route answer `status` (with Retry-After when not empty)
    // instead.
    void busy(int status, int count, std::string retryAfter = {});
    // /<repo>/resolve/main/<file> redirects to `base` + "/files/<repo>/<file>" instead of this hub.
    void redirectTo(std::string base);
    // Turns every answer into 500 ("the hub is down") until turned back.
    void setDown(bool down) { down_ = down; }

    std::vector<Request> requests() const;
    // Requests of the file route (after the redirect) for this file.
    std::vector<Request> fileRequests(const std::string& repo, const std::string& file) const;
    void clearRequests();

private:
    class SlowHeadServer;

    std::unique_ptr<httplib::Server> server_;
    std::unique_ptr<SlowHeadServer> slowHeadServer_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    // Shared with the answers being sent, so that serving a large file copies none of it.
    std::map<std::string, std::map<std::string, std::shared_ptr<const std::string>>> repositories_;
    // The listing's sums of each file ("<repo>/<file>"): the SHA-256 of a weight file, and the git
    // blob id (for a weight file, of its large-file pointer).
    struct Sums {
        std::string sha256;
        std::string blobId;
    };
    std::map<std::string, Sums> sums_;
    std::set<std::string> cutOff_;
    std::set<std::string> corrupted_;
    std::map<std::string, std::string> servedInstead_;
    std::optional<std::string> listingInstead_;
    std::map<std::string, std::int64_t> listedSizes_;
    std::map<std::string, std::string> listedBlobIds_;
    std::set<std::string> sizeUnlisted_;
    std::set<std::string> checksumsUnlisted_;
    std::map<std::string, std::function<void(nlohmann::json&)>> entryRewrites_;
    std::set<std::string> slowHeads_;
    std::set<std::string> endless_;
    std::map<std::string, int> trickles_;
    int busyStatus_ = 0;
    int busyCount_ = 0;
    std::string busyRetryAfter_;
    std::string redirectBase_;
    std::vector<Request> requests_;
    std::atomic<bool> ignoreRanges_{false};
    std::atomic<bool> endlessListing_{false};
    std::atomic<bool> down_{false};
    std::atomic<bool> stopping_{false};
};

}  // namespace tandro::test
