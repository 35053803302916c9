/*
 * Imitates a model hub over HTTP on the loopback address, with faults that a test can switch on
 * per file or for the whole hub. A client reads a repository's listing, asks for a file under
 * /resolve/main/, and is redirected to /files/, where the bytes are sent. setRepository supplies
 * the bodies and their checksums; the other setters record lies, damage or delays under the key
 * "repo/file", which the handlers look up for each request. Handlers run on the server library's
 * threads, so this shared state is guarded by a mutex. A separate raw socket server plays the host
 * whose response head never ends.
 */
#include "tests/support/checkpoint_hub.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <stdexcept>

#include "platform/model_hub/sha256_file.h"

namespace tandro::test {

namespace {

// The length test must come first: the subtraction is unsigned, so for the 6 characters of
// "a.json" and the 12 of ".safetensors" it would wrap round and compare would throw.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The large-file pointer git keeps in place of a weight file with this SHA-256 and size.
std::string lfsPointer(const std::string& sha256, std::size_t size) {
    // This text is hashed into the blob id that the listing shows, so every character counts, the
    // last line break included.
    return "version https://git-lfs.github.com/spec/v1\noid sha256:" + sha256 + "\nsize " + std::to_string(size) + "\n";
}

}  // namespace

// Answers every connection with a status line and then one header line per interval, never
// ending the head, until the client goes away or the hub stops.
class CheckpointHub::SlowHeadServer {
public:
    explicit SlowHeadServer(std::chrono::milliseconds interval) : interval_(interval) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address was zeroed, so bind gets port 0 and the system picks a free one. getsockname
        // then writes the chosen port back into the address, and it must run after bind.
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the slow head server could not listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        // Started in the constructor's body, when the mutex and the other members declared below
        // the thread already exist.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    // The order matters. The flag is set under the lock so that no waiting connection misses it;
    // the acceptor is joined before the list of connections is walked, because it may still be
    // adding to it; the listener is closed last, once nobody polls it.
    ~SlowHeadServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        woken_.notify_all();
        acceptor_.join();
        for (auto& connection : connections_) connection.join();
        ::close(listener_);
    }

    // The path is arbitrary, since serve() answers without reading the request.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow"; }

private:
    void acceptLoop() {
        while (!stopped()) {
            pollfd ready{listener_, POLLIN, 0};
            // The 20 ms limit lets the loop look at the stop flag regularly; a plain blocking
            // accept would keep the destructor waiting for a client that may not come.
            if (::poll(&ready, 1, 20) <= 0) continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            connections_.emplace_back([this, connection] { serve(connection); });
        }
    }

    void serve(int connection) {
        const auto send = [connection](const std::string& text) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
            // that would end the test process. A partial write also counts as the end of the
            // connection.
            return ::send(connection, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
        };
        bool open = send("HTTP/1.1 200 OK\r\n");
        for (int line = 0; open; ++line) {
            std::unique_lock lock(mutex_);
            // Gives up the lock while waiting. True means the hub is stopping; false means the
            // interval has passed and the next header is due. With 100 ms, X-Still-Coming-0 leaves
            // after about 100 ms and X-Still-Coming-1 after about 200 ms.
            if (woken_.wait_for(lock, interval_, [this] { return stopping_; })) break;
            // Released before sending, so that a client slow to read cannot hold up the destructor
            // or the other connections.
            lock.unlock();
            open = send("X-Still-Coming-" + std::to_string(line) + ": yes\r\n");
        }
        ::close(connection);
    }

    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    std::chrono::milliseconds interval_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // touched by the acceptor only, then joined
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stopping_ = false;
};

// The handlers are all registered before the port is bound and the thread starts, so the first
// request already finds every route.
CheckpointHub::CheckpointHub() : server_(std::make_unique<httplib::Server>()) {
    // Runs ahead of the routes, so requests answered with "down" or "busy" are recorded too. Being
    // down is tested first and does not use up the busy count.
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        Request recorded{request.path, std::nullopt};
        if (request.has_header("Range")) recorded.range = request.get_header_value("Range");
        requests_.push_back(recorded);
        if (down_) {
            response.status = 500;
            response.set_content("down", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The count is shared by all paths: after busy(503, 2, "1") the next two requests get 503
        // with Retry-After 1, whatever they ask for, and the third is handled normally.
        if (busyCount_ > 0) {
            --busyCount_;
            response.status = busyStatus_;
            if (!busyRetryAfter_.empty()) response.set_header("Retry-After", busyRetryAfter_);
            response.set_content("busy", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->Get(R"(/api/models/(.+)/revision/main)", [this](const httplib::Request& request, httplib::Response& response) {
        if (endlessListing_) {
            response.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
                const std::string head = R"({"siblings":[)";
                if (!sink.write(head.data(), head.size())) return false;
                // Sent 64 KiB at a time: a write (and a chunk) per entry makes the 16 MiB the
                // client reads take half a minute on a busy machine.
                const std::string entry = R"({"rfilename":"padding.bin","size":1},)";
                // Holds whole entries only: at 37 bytes each, the loop stops at 1772 entries, or
                // 65564 bytes.
                std::string entries;
                while (entries.size() < (std::size_t{64} << 10)) entries += entry;
                // The array is never closed, so the client cannot get a complete document; the
                // loop ends when the client hangs up or the hub is being destroyed.
                while (!stopping_) {
                    if (!sink.write(entries.data(), entries.size())) return false;
                }
                return false;
            });
            return;
        }
        std::lock_guard lock(mutex_);
        // Takes effect before the repository is looked up, so it answers for unknown repositories
        // too, and the text is sent as it is even if it is not JSON.
        if (listingInstead_) {
            response.set_content(*listingInstead_, "application/json");
            return;
        }
        const auto repo = repositories_.find(request.matches[1]);
        if (repo == repositories_.end()) {
            response.status = 404;
            response.set_content(R"({"error":"Repository not found"})", "application/json");
            return;
        }
        nlohmann::json siblings = nlohmann::json::array();
        for (const auto& [name, shared] : repo->second) {
            const std::string& body = *shared;
            const std::string key = repo->first + "/" + name;
            // Must be the same test as in setRepository, which leaves the SHA-256 empty for other
            // files.
            const bool large = endsWith(name, ".safetensors");
            std::int64_t size = static_cast<std::int64_t>(body.size());
            if (const auto lie = listedSizes_.find(key); lie != listedSizes_.end()) size = lie->second;
            // These sums belong to the stored body, so a file that is corrupted or replaced when
            // served no longer matches its listing. at() finds the key because setRepository
            // stores files and sums under one lock.
            const Sums& sums = sums_.at(key);
            std::string blobId = sums.blobId;
            if (const auto lie = listedBlobIds_.find(key); lie != listedBlobIds_.end()) blobId = lie->second;
            const bool withSize = sizeUnlisted_.count(key) == 0;
            const bool withChecksums = checksumsUnlisted_.count(key) == 0;
            nlohmann::json sibling{{"rfilename", name}};
            if (withSize) sibling["size"] = size;
            if (withChecksums) sibling["blobId"] = blobId;
            // With both size and checksums unlisted, the "lfs" object is left out altogether, not
            // sent empty.
            if (large && (withSize || withChecksums)) {
                sibling["lfs"] = nlohmann::json::object();
                if (withChecksums) sibling["lfs"]["sha256"] = sums.sha256;
                if (withSize) sibling["lfs"]["size"] = size;
            }
            // Comes last, so the change sees the finished entry and can override or remove what
            // the steps above put there. It runs while the mutex is held.
            if (const auto rewrite = entryRewrites_.find(key); rewrite != entryRewrites_.end()) rewrite->second(sibling);
            siblings.push_back(sibling);
        }
        response.set_content(nlohmann::json{{"siblings", siblings}}.dump(), "application/json");
    });
    server_->Get(R"(/files/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        // The range is answered here, not by the server library.
        const_cast<httplib::Request&>(request).ranges.clear();
        // Shares ownership of the body, so it can be sent after the lock is released and stays
        // valid if setRepository replaces the file meanwhile.
        std::shared_ptr<const std::string> body;
        bool cut = false;
        bool forever = false;
        int perSecond = 0;
        {
            std::lock_guard lock(mutex_);
            const std::string key = request.matches[1];
            for (const auto& [repo, files] : repositories_) {
                for (const auto& [name, content] : files) {
                    // Whole keys are compared because repository and file names may both contain
                    // slashes, so the path alone does not show where one ends.
                    if (repo + "/" + name == key) body = content;
                }
            }
            if (!body) {
                response.status = 404;
                return;
            }
            // Replacement comes before corruption, so a file with both set is served as the
            // replacement with one byte changed. The file must still exist in a repository, or the
            // 404 above has already answered.
            if (const auto instead = servedInstead_.find(key); instead != servedInstead_.end()) {
                body = std::make_shared<const std::string>(instead->second);
            }
            if (corrupted_.count(key) && !body->empty()) {
                std::string changed = *body;
                // XOR with a non-zero value is certain to change the byte, and the length stays
                // the same, so a size check passes and a checksum does not. The change is made on
                // a copy; the stored body keeps its bytes.
                changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x5A);
                body = std::make_shared<const std::string>(std::move(changed));
            }
            // Erasing while reading makes the cut happen once: the next request for this file gets
            // all its bytes.
            cut = cutOff_.erase(key) > 0;
            forever = endless_.count(key) > 0;
            if (const auto trickle = trickles_.find(key); trickle != trickles_.end()) perSecond = trickle->second;
        }
        // The bytes from `offset` to `end` of the body are sent, without copying them.
        std::size_t offset = 0;
        std::size_t end = body->size();
        std::optional<std::size_t> last;
        if (request.has_header("Range") && !ignoreRanges_) {
            const std::string range = request.get_header_value("Range");
            const std::string spec = range.substr(range.find('=') + 1);
            // stoull stops at the dash: "bytes=100-199" gives offset 100 and last 199, while
            // "bytes=100-" has nothing after the dash and leaves last unset.
            offset = static_cast<std::size_t>(std::stoull(spec));
            if (const auto dash = spec.find('-'); dash + 1 < spec.size()) last = std::stoull(spec.substr(dash + 1));
            // A client that already holds the whole file asks for offset == size and lands here.
            // An empty body does too, which keeps the size() - 1 below from wrapping round.
            if (offset >= body->size()) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
                return;
            }
            // The last byte is inclusive and limited to the body. For 100-199 of a 150-byte body
            // it is 149, so the header reads "bytes 100-149/150" and 50 bytes are sent.
            const std::size_t lastByte = last ? std::min(*last, body->size() - 1) : body->size() - 1;
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(lastByte) + "/" +
                                                     std::to_string(body->size()));
            end = lastByte + 1;
        } else {
            response.status = 200;
        }
        // Only a view into the body. The providers below run after this handler has returned,
        // which is why they capture the shared pointer along with it.
        const std::string_view content = std::string_view(*body).substr(offset, end - offset);
        if (forever || perSecond > 0) {
            // Chunked, so no Content-Length tells the client how much to expect; it has to set its
            // own limit on an endless file.
            response.set_chunked_content_provider(
                "application/octet-stream", [this, body, content, forever, perSecond](std::size_t, httplib::DataSink& sink) {
                    // The wait after each single byte: 50 bytes a second gives 20000 microseconds.
                    const auto pause = std::chrono::microseconds(perSecond > 0 ? 1'000'000 / perSecond : 0);
                    // The content goes in pieces of 64 KiB, each copied once into its chunk, so the
                    // first bytes leave at once also for a large file on a busy machine.
                    constexpr std::size_t kPiece = std::size_t{64} << 10;
                    static const std::string zeros(kPiece, '\0');
                    for (std::size_t at = 0; !stopping_;) {
                        if (at >= content.size() && !forever) break;
                        if (perSecond > 0) {
                            const char byte = at < content.size() ? content[at] : '\0';
                            if (!sink.write(&byte, 1)) return false;
                            ++at;
                            std::this_thread::sleep_for(pause);
                        } else if (at < content.size()) {
                            const std::size_t size = std::min(kPiece, content.size() - at);
                            if (!sink.write(content.data() + at, size)) return false;
                            at += size;
                        } else {
                            // Reached only for an endless file whose real content has been sent:
                            // zeros follow until the client hangs up or the hub stops.
                            if (!sink.write(zeros.data(), zeros.size())) return false;
                        }
                    }
                    sink.done();
                    return true;
                });
            return;
        }
        // The full length is announced even when half is sent, so the client can notice the break:
        // of 1000 bytes, 500 arrive under a Content-Length of 1000. After a range request, it is
        // half of the requested part.
        const std::size_t stopAt = cut ? content.size() / 2 : content.size();
        response.set_content_provider(content.size(), "application/octet-stream",
                                      [body, content, stopAt](std::size_t at, std::size_t length, httplib::DataSink& sink) {
                                          // Returning false makes the library drop the connection
                                          // with the announced length unfulfilled. In an uncut
                                          // response stopAt is the full length.
                                          if (at >= stopAt) return false;
                                          sink.write(content.data() + at, std::min(length, stopAt - at));
                                          return true;
                                      });
    });
    // "/org/model/resolve/main/a.bin" is sent on to "/files/org/model/a.bin", so a download that
    // follows the redirect shows up as two recorded requests.
    server_->Get(R"(/(.+)/resolve/main/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
        std::string base;
        {
            std::lock_guard lock(mutex_);
            if (slowHeads_.count(request.matches[1].str() + "/" + request.matches[2].str())) {
                response.set_redirect(slowHeadServer_->url(), 302);
                return;
            }
            base = redirectBase_.empty() ? endpoint() : redirectBase_;
        }
        response.set_redirect(base + "/files/" + request.matches[1].str() + "/" + request.matches[2].str(), 302);
    });
    // Binding apart from listening makes the port known before the thread starts, so endpoint() is
    // right as soon as the constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the checkpoint hub could not bind to 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server whose loop runs.
    while (!server_->is_running()) std::this_thread::yield();
}

// The flag goes first, because endless and trickling responses loop until they see it and the join
// would otherwise wait for them. The slow head server goes last, when no handler can ask for its
// URL any more.
CheckpointHub::~CheckpointHub() {
    stopping_ = true;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    slowHeadServer_.reset();
}

std::string CheckpointHub::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Replaces the whole file list of the repository. Faults are stored apart under "repo/file", so
// they stay in force for a file of the same name. Hashing is done before the lock is taken, so
// requests are not held up by it.
void CheckpointHub::setRepository(const std::string& repo, std::map<std::string, std::string> files) {
    // The sums are taken here, once: hashing a large file for every listing would keep a busy
    // machine's listing waiting for seconds.
    std::map<std::string, Sums> sums;
    for (const auto& [name, body] : files) {
        if (!endsWith(name, ".safetensors")) {
            sums[repo + "/" + name] = {std::string(), gitBlobIdOfBytes(body)};
            continue;
        }
        std::string sha256 = sha256OfBytes(body);
        // Git stores the pointer and not the weights, so the blob id of a large file is taken over
        // the pointer text. It must be computed before sha256 is moved away below.
        std::string blobId = gitBlobIdOfBytes(lfsPointer(sha256, body.size()));
        sums[repo + "/" + name] = {std::move(sha256), std::move(blobId)};
    }
    std::map<std::string, std::shared_ptr<const std::string>> shared;
    // Moves the bodies out of the map, so the loop that hashes them has to come first.
    for (auto& [name, body] : files) shared[name] = std::make_shared<const std::string>(std::move(body));
    std::lock_guard lock(mutex_);
    repositories_[repo] = std::move(shared);
    for (auto& [key, value] : sums) sums_[key] = std::move(value);
}

// Calling this twice before the file is fetched still cuts only one response, as the handler
// erases the key whole.
void CheckpointHub::cutOffOnce(const std::string& repo, const std::string& file) {
    std::lock_guard lock(mutex_);
    cutOff_.insert(repo + "/" + file);
}

void CheckpointHub::corrupt(const std::string& repo, const std::string& file) {
    std::lock_guard lock(mutex_);
    corrupted_.insert(repo + "/" + file);
}

// The listing goes on showing the size and checksums of the stored file, not those of this body.
void CheckpointHub::serveInstead(const std::string& repo, const std::string& file, std::string body) {
    std::lock_guard lock(mutex_);
    servedInstead_[repo + "/" + file] = std::move(body);
}

void CheckpointHub::serveListingInstead(std::string body) {
    std::lock_guard lock(mutex_);
    listingInstead_ = std::move(body);
}

// Changes what the listing says, both in "size" and in the "lfs" object; the bytes served stay the
// same.
void CheckpointHub::listSize(const std::string& repo, const std::string& file, std::int64_t size) {
    std::lock_guard lock(mutex_);
    listedSizes_[repo + "/" + file] = size;
}

void CheckpointHub::listBlobId(const std::string& repo, const std::string& file, std::string blobId) {
    std::lock_guard lock(mutex_);
    listedBlobIds_[repo + "/" + file] = std::move(blobId);
}

void CheckpointHub::unlistSize(const std::string& repo, const std::string& file) {
    std::lock_guard lock(mutex_);
    sizeUnlisted_.insert(repo + "/" + file);
}

void CheckpointHub::rewriteEntry(const std::string& repo, const std::string& file,
                                 std::function<void(nlohmann::json&)> change) {
    std::lock_guard lock(mutex_);
    entryRewrites_[repo + "/" + file] = std::move(change);
}

void CheckpointHub::unlistChecksums(const std::string& repo, const std::string& file) {
    std::lock_guard lock(mutex_);
    checksumsUnlisted_.insert(repo + "/" + file);
}

// One slow server is shared by all such files, so the interval of the first call holds and later
// ones are ignored.
void CheckpointHub::slowHead(const std::string& repo, const std::string& file, std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    if (!slowHeadServer_) slowHeadServer_ = std::make_unique<SlowHeadServer>(interval);
    slowHeads_.insert(repo + "/" + file);
}

void CheckpointHub::endless(const std::string& repo, const std::string& file) {
    std::lock_guard lock(mutex_);
    endless_.insert(repo + "/" + file);
}

// Zero or less means no limit: the handler then sends the file at full speed.
void CheckpointHub::trickle(const std::string& repo, const std::string& file, int bytesPerSecond) {
    std::lock_guard lock(mutex_);
    trickles_[repo + "/" + file] = bytesPerSecond;
}

// Each call replaces the earlier setting, including any count left over. An empty retryAfter
// leaves the header out.
void CheckpointHub::busy(int status, int count, std::string retryAfter) {
    std::lock_guard lock(mutex_);
    busyStatus_ = status;
    busyCount_ = count;
    busyRetryAfter_ = std::move(retryAfter);
}

// Give the base without a trailing slash, as "/files/..." is appended to it. An empty string
// points the redirects back at this hub.
void CheckpointHub::redirectTo(std::string base) {
    std::lock_guard lock(mutex_);
    redirectBase_ = std::move(base);
}

// Returns a copy made under the lock, so a test can walk through it while more requests come in.
std::vector<CheckpointHub::Request> CheckpointHub::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Counts requests for the bytes themselves, not the redirects before them, and includes those
// answered with "busy" or "down". It takes no lock of its own, since requests() already does.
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
