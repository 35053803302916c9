#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tandro::test {

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // the raw query text after "?", empty when there is none
    // Header names keep the case the client sent; the order is the server's
    // (sorted without regard to case).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body{};

    // The value of the header spelled exactly `name` (case-sensitive).
    std::optional<std::string> exactHeader(std::string_view name) const;
    // The value of the header named `name`, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
    // The names of all headers as sent.
    std::vector<std::string> headerNames() const;
};

// What the server answers to one request.
struct ScriptedReply {
    int status = 200;
    std::string body{};
    std::string contentType = "application/json";
    // When not empty the body is sent chunked, one line (plus "\n") per chunk,
    // instead of `body`.
    std::vector<std::string> lines{};
    // Wait before answering at all.
    std::chrono::milliseconds delay{0};
    // Wait between two streamed lines.
    std::chrono::milliseconds lineDelay{0};
    // Break the connection after this many streamed lines.
    std::optional<std::size_t> breakAfterLines{};
    // Headers sent besides the content type (a redirect's "Location", "Retry-After").
    std::vector<std::pair<std::string, std::string>> headers{};
    // When not zero, the body is `body` followed by this many bytes of `filler` repeated, made
    // as they are sent (chunked, without a length), so a huge answer costs the server no memory.
    std::size_t fillerBytes = 0;
    std::string filler = " ";
    // The filler goes in chunks of at least this many bytes (whole fillers; at least one).
    std::size_t fillerChunkBytes = std::size_t(64) << 10;
};

// A real HTTP server on 127.0.0.1 (or another loopback address) with an ephemeral port, for
// tests of code that talks HTTP; or an HTTPS one whose certificate, made for it, nobody trusts. It records every request and answers from a script: replies queued
// for a path are used once each in order, then the path's standing reply, then
// 200 with an empty body. Replies can be held back until the test releases them,
// which shows whether a caller waits for its answer.
class HttpTestServer {
public:
    struct Options {
        // The loopback address it listens on: 127.0.0.2 is another host to the client than 127.0.0.1.
        std::string host = "127.0.0.1";
        // HTTPS with a self-signed certificate made out to `host`, made anew for each server.
        bool tls = false;
    };

    HttpTestServer();
    explicit HttpTestServer(Options options);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" (the scheme and host it serves) followed by `path`.
    std::string url(std::string_view path = "") const;

    // The answer to every request for `path` once the queued ones are used up.
    void setReply(const std::string& path, ScriptedReply reply);
    // An answer for the next request for `path`.
    void enqueueReply(const std::string& path, ScriptedReply reply);

    // While held, requests are recorded at once but answered only after release().
    void holdReplies();
    void releaseReplies();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(std::string_view path) const;
    std::size_t requestCount() const;
    // Body bytes the server handed to its connections so far (those of filled bodies).
    std::size_t filledBytesSent() const { return filledBytesSent_.load(); }
    // Waits until at least `count` requests have arrived, for at most `limit` stretched by the
    // wait scale; answers whether they did.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    void clearRequests();

private:
    ScriptedReply nextReply(const std::string& path);
    void pause(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    Options options_;
    int port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedRequest> requests_;
    std::map<std::string, std::deque<ScriptedReply>> queued_;
    std::map<std::string, ScriptedReply> standing_;
    bool held_ = false;
    bool closing_ = false;
    std::atomic<std::size_t> filledBytesSent_{0};
};

}  // namespace tandro::test
