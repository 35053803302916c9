/*
 * Runs an httplib server on its own thread and answers requests from a script kept per path. One
 * handler serves the registered methods: it records the request, picks the reply, waits out any
 * hold and delay, then sends filler, lines or a plain body. Test threads and httplib's workers
 * share the script and the record under mutex_, while changed_ signals arrivals, releases and
 * closing. The constructor returns once the loop runs; the destructor wakes waiting handlers
 * before it stops the server and joins the thread.
 */
#include "tests/support/http_test_server.h"

#include "tests/support/wait_scale.h"

#include <httplib.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tandro::test {

namespace {

using PrivateKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// A certificate for `host` (an IP address), valid from an hour ago for a day, signed by its own
// key: right in every way but that no authority vouches for it.
std::pair<Certificate, PrivateKey> selfSignedCertificate(const std::string& host) {
    PrivateKey key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Certificate certificate(X509_new(), &X509_free);
    if (!key || !certificate) throw std::runtime_error("no key or certificate for the test server");
    X509* cert = certificate.get();
    // The version field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key.get());
    // This points into the certificate, which keeps ownership, so the entry added next changes the
    // subject in place.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    const std::string altName = "IP:" + host;
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, altName.c_str());
    // Signing comes last because the signature covers all that was set before. The certificate
    // takes a copy of the extension, so both paths free it here.
    if (!extension || X509_add_ext(cert, extension, -1) != 1 || X509_sign(cert, key.get(), EVP_sha256()) <= 0) {
        X509_EXTENSION_free(extension);
        throw std::runtime_error("the test server's certificate could not be made");
    }
    X509_EXTENSION_free(extension);
    return {std::move(certificate), std::move(key)};
}

std::unique_ptr<httplib::Server> makeServer(const HttpTestServer::Options& options) {
    if (!options.tls) return std::make_unique<httplib::Server>();
    const auto [certificate, key] = selfSignedCertificate(options.host);
    // The server's TLS context holds references of its own to both.
    auto server = std::make_unique<httplib::SSLServer>(certificate.get(), key.get());
    // A failed setup shows only in is_valid(), as the constructor does not throw for it.
    if (!server->is_valid()) throw std::runtime_error("the test server's TLS context could not be set up");
    return server;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // With both ends given, ranges of different length compare unequal rather than being read past
    // the end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // tolower is undefined for negative values, which a plain char above 127 can be.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

// A repeated header gives its first value; nullopt keeps a missing header apart from an empty one.
std::optional<std::string> RecordedRequest::exactHeader(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::headerNames() const {
    std::vector<std::string> names;
    for (const auto& entry : headers) names.push_back(entry.first);
    return names;
}

HttpTestServer::HttpTestServer() : HttpTestServer(Options{}) {}

// server_ is declared before options_, so makeServer reads the options before they are moved from.
// Reordering those fields would break this.
HttpTestServer::HttpTestServer(Options options) : server_(makeServer(options)), options_(std::move(options)) {
    // Each connection carries one request, so no idle connection keeps a worker busy.
    server_->set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        // Cut from the raw target, so escapes stay: "/a?b=%20c" records "b=%20c".
        auto question = request.target.find('?');
        if (question != std::string::npos) recorded.query = request.target.substr(question + 1);
        for (const auto& [name, value] : request.headers) {
            // Entries httplib adds about the connection; the client sent none of them.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") {
                continue;
            }
            recorded.headers.emplace_back(name, value);
        }
        recorded.body = request.body;

        ScriptedReply reply;
        {
            // Recording and choosing the reply under one lock makes concurrent requests take
            // queued replies in the order they were recorded.
            std::unique_lock lock(mutex_);
            requests_.push_back(std::move(recorded));
            changed_.notify_all();
            // The reply is fixed before the hold, so one scripted during the hold does not reach
            // this request.
            reply = nextReply(request.path);
            // Waiting gives up the mutex, so other requests are still recorded; closing ends the
            // hold too.
            changed_.wait(lock, [this] { return !held_ || closing_; });
            pause(lock, reply.delay);
        }

        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) response.set_header(name, value);
        // Filler takes precedence: `lines` is ignored when both are set.
        if (reply.fillerBytes > 0) {
            // The provider runs after the handler has returned, so it captures its own copy of the
            // reply.
            response.set_chunked_content_provider(
                reply.contentType.c_str(), [this, reply](size_t, httplib::DataSink& sink) {
                    if (!sink.write(reply.body.data(), reply.body.size())) return false;
                    filledBytesSent_ += reply.body.size();
                    std::string piece;
                    do {
                        // An empty filler becomes a space, or the piece would never grow. Filler
                        // "abc" with a chunk size of 4 makes "abcabc"; 10 filler bytes then go out
                        // as 6 and 4.
                        piece += reply.filler.empty() ? " " : reply.filler;
                    } while (piece.size() < reply.fillerChunkBytes);
                    for (std::size_t left = reply.fillerBytes; left > 0;) {
                        const std::size_t size = std::min(left, piece.size());
                        if (!sink.write(piece.data(), size)) return false;
                        filledBytesSent_ += size;
                        left -= size;
                    }
                    sink.done();
                    return true;
                });
            return;
        }
        if (reply.lines.empty()) {
            response.set_content(reply.body, reply.contentType.c_str());
            return;
        }
        auto lines = std::make_shared<std::vector<std::string>>(reply.lines);
        response.set_chunked_content_provider(
            reply.contentType.c_str(), [this, lines, reply](size_t, httplib::DataSink& sink) {
                for (std::size_t i = 0; i < lines->size(); ++i) {
                    // With a value of 2 and three lines, the third is refused without the closing
                    // chunk, so the client sees a body cut short.
                    if (reply.breakAfterLines && i >= *reply.breakAfterLines) return false;
                    if (i > 0 && reply.lineDelay.count() > 0) {
                        // The lock covers only the pause, so a slow client's write never blocks
                        // other requests.
                        std::unique_lock lock(mutex_);
                        pause(lock, reply.lineDelay);
                    }
                    std::string chunk = (*lines)[i] + "\n";
                    if (!sink.write(chunk.data(), chunk.size())) return false;
                }
                sink.done();
                return true;
            });
    };
    // httplib sends HEAD requests through the Get handlers as well.
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    server_->Options(".*", handler);

    // Binding apart from listening makes the port known, and a failure throw, before the thread
    // exists.
    port_ = server_->bind_to_any_port(options_.host);
    if (port_ <= 0) throw std::runtime_error("the test server could not bind to " + options_.host);
    // The socket listens from here on; connections wait until the loop accepts them.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server whose loop runs.
    while (!server_->is_running()) std::this_thread::yield();
}

HttpTestServer::~HttpTestServer() {
    {
        // Set under the mutex, so a handler between checking its condition and going to sleep
        // cannot miss the wake-up.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    // The loop ends only after its workers do, so handlers must have been woken by now.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

// The caller must hold `lock` on mutex_; it is released during the wait and held again on return.
void HttpTestServer::pause(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return;
    // Cut short when the server closes, so a test never waits out a long delay.
    changed_.wait_for(lock, delay, [this] { return closing_; });
}

std::string HttpTestServer::url(std::string_view path) const {
    return (options_.tls ? "https://" : "http://") + options_.host + ":" + std::to_string(port_) + std::string(path);
}

void HttpTestServer::setReply(const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    standing_[path] = std::move(reply);
}

void HttpTestServer::enqueueReply(const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    queued_[path].push_back(std::move(reply));
}

void HttpTestServer::holdReplies() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void HttpTestServer::releaseReplies() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

// Call with mutex_ held. With A and B queued and S standing, four requests get A, B, S, S.
ScriptedReply HttpTestServer::nextReply(const std::string& path) {
    auto queued = queued_.find(path);
    // A used-up queue stays in the map, hence the check for empty.
    if (queued != queued_.end() && !queued->second.empty()) {
        ScriptedReply reply = std::move(queued->second.front());
        queued->second.pop_front();
        return reply;
    }
    auto standing = standing_.find(path);
    // Copied, not moved, because the standing reply serves later requests too.
    if (standing != standing_.end()) return standing->second;
    return ScriptedReply{};
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The path must match exactly and without a query: "/a" does not find "/a/".
std::vector<RecordedRequest> HttpTestServer::requestsTo(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> matching;
    for (const auto& request : requests_) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

std::size_t HttpTestServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Counts what is recorded since the last clearRequests(), and returns at once if enough is there,
// even while replies are held.
bool HttpTestServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, scaledWait(limit), [&] { return requests_.size() >= count; });
}

// Drops only the record; queued and standing replies and the filled byte count stay.
void HttpTestServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace tandro::test
