#pragma once

#include "platform/http/http_error.h"
#include "platform/http/http_request.h"
#include "platform/http/http_response.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace tandro {

// The application's HTTP client, a thin layer over libcurl.
//
// `send` and the two stream functions block the calling thread until the
// exchange ends, so call them from worker threads. Redirects are followed (at most
// kMaxRedirects); a request's credential headers reach no origin but its URL's
// (HttpRequest::credentialRedirect). `post` hands a request to the
// client's own background threads and returns at once. Any number of threads may
// use one client at the same time.
class HttpClient {
public:
    // What a background request ended with: the response, or why there is none.
    using Result = std::variant<HttpResponse, HttpError>;
    // Called once with the status and headers before any of the body. Answer
    // false to end the request there without reading the body.
    using HeadHandler = std::function<bool(const HttpResponse& head)>;
    // Called with each line of the body, without its line break ("\n" or
    // "\r\n"); a last line without a break is delivered at the end. Answer false
    // to stop reading.
    using LineHandler = std::function<bool(std::string_view line)>;
    // Called with each piece of the body as it arrives. Answer false to stop.
    using ChunkHandler = std::function<bool(std::string_view bytes)>;

    // `backgroundThreads` serve `post`; they start with the first post.
    explicit HttpClient(std::size_t backgroundThreads = 2);
    // Ends requests still running in the background (they end as cancelled),
    // drops queued ones and waits for the background threads.
    virtual ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The process's client.
    static HttpClient& shared();

    // The most body `send` and `post` keep of an answer unless the request sets its own
    // (HttpRequest::maxBodyBytes); a longer one ends with HttpError::Kind::tooLarge.
    static constexpr std::size_t kMaxKeptBodyBytes = std::size_t(16) << 20;
    // The limit for a request whose answer is only an acknowledgement: its status counts, and
    // at most a short error object in its body; a longer answer is not read.
    static constexpr std::size_t kMaxAcknowledgementBytes = std::size_t(1) << 20;

    // The most redirects one request follows.
    static constexpr long kMaxRedirects = 10;

    // Sends the request and answers the whole response, whatever its status.
    // Throws HttpError when no complete response arrives, or when the body goes
    // past the request's limit (tooLarge).
    virtual HttpResponse send(const HttpRequest& request);

    // Longest line `streamLines` delivers, without its break, and the most body
    // it reads in one exchange, unless the request sets its own. A server that
    // goes past either (a reply that never breaks its line, or never ends) ends
    // the exchange with HttpError::Kind::tooLarge, however steadily it keeps sending.
    static constexpr std::size_t kMaxLineBytes = std::size_t(1) << 20;
    static constexpr std::size_t kMaxLinesBodyBytes = std::size_t(32) << 20;

    // Sends the request and reads the body as text lines. Answers the head
    // (status and headers, no body). Throws HttpError when the exchange breaks,
    // also in the middle of the body, or goes past the limits above; stopping
    // from a handler is no error.
    virtual HttpResponse streamLines(const HttpRequest& request, const HeadHandler& onHead,
                                     const LineHandler& onLine);

    // Like streamLines, with the body in pieces as they arrive.
    virtual HttpResponse streamBody(const HttpRequest& request, const HeadHandler& onHead,
                                    const ChunkHandler& onChunk);

    // Fire and forget: queues the request for a background thread and returns at
    // once. `done`, when given, is called on that thread with the outcome.
    virtual void post(HttpRequest request, std::function<void(const Result&)> done = {});

private:
    struct Job {
        HttpRequest request;
        std::function<void(const Result&)> done;
    };

    // `bodyLimit`: the most body read, none for no limit. `started`: when the request began, and
    // `redirectsLeft`: how many more it may follow (a request that goes on at another origin
    // without its credentials keeps both).
    HttpResponse perform(const HttpRequest& request, const HeadHandler& onHead, const ChunkHandler& onChunk,
                         bool keepBody, std::optional<std::size_t> bodyLimit,
                         std::chrono::steady_clock::time_point started, long redirectsLeft);
    void startWorkersLocked();
    void workerLoop();

    std::size_t threadCount_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::vector<std::thread> workers_;
    std::stop_source shutdown_;
    bool stopping_ = false;
};

}  // namespace tandro
