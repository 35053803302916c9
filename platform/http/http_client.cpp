#include "platform/http/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

// A request must be able to leave a name lookup that does not end (CURLOPT_QUICK_EXIT).
#if LIBCURL_VERSION_NUM < 0x075700
#error "libcurl 7.87 or newer is needed"
#endif

namespace tandro {

namespace {

using Clock = std::chrono::steady_clock;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

bool hasHeader(const HttpRequest& request, std::string_view name) {
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [name](const HttpHeader& header) { return equalsIgnoringCase(header.name, name); });
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Loopback is an address, not a name: "localhost", an IPv4 address in 127.0.0.0/8 or ::1. A name
// such as "127.0.0.1.example.com" is resolved like any other and may lead anywhere.
bool isLoopbackHost(const std::string& host) {
    std::string h = lower(host);
    if (h == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    in6_addr v6{};
    return inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

struct UrlParts {
    std::string scheme;
    std::string host;
    // The port, the scheme's own when the URL names none.
    std::string port;
    // The whole URL, absolute.
    std::string url;

    // "https://host:443": whom credentials set for this URL may reach.
    std::string origin() const { return scheme + "://" + lower(host) + ":" + port; }
};

// The parts of `url`, resolved against `base` when it is relative; the scheme in lowercase.
std::optional<UrlParts> urlParts(const std::string& url, const char* base = nullptr) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) return std::nullopt;
    if (base && curl_url_set(parsed.get(), CURLUPART_URL, base, 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    char* whole = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    curl_url_get(parsed.get(), CURLUPART_URL, &whole, 0);
    UrlParts parts{scheme ? lower(scheme) : std::string(), host ? host : std::string(), port ? port : std::string(),
                   whole ? whole : std::string()};
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_free(whole);
    return parts;
}

// Checks the URL before anything is sent: absolute, https, or http to this machine.
// Answers whether it is plain http.
bool checkUrl(const std::string& url) {
    const auto parts = urlParts(url);
    if (!parts) throw HttpError(HttpError::Kind::invalidRequest, "not a valid absolute URL: " + url);
    if (parts->scheme == "https") return false;
    if (parts->scheme == "http" && isLoopbackHost(parts->host)) return true;
    if (parts->scheme == "http") {
        throw HttpError(HttpError::Kind::invalidRequest, "plain http is only used on this machine: " + url);
    }
    throw HttpError(HttpError::Kind::invalidRequest, "unsupported URL scheme: " + url);
}

// Whether a redirect from `from` (the URL answered) to `location` may be followed: to https
// always, to plain http only from this machine to this machine.
bool redirectAllowed(const char* from, const std::string& location) {
    const auto target = urlParts(location, from);
    if (!target) return false;
    if (target->scheme == "https") return true;
    if (target->scheme != "http" || !from) return false;
    const auto origin = urlParts(from);
    return origin && origin->scheme == "http" && isLoopbackHost(origin->host) && isLoopbackHost(target->host);
}

std::string methodOf(const HttpRequest& request) {
    return upper(request.method.empty() ? std::string("GET") : request.method);
}

// Whether a redirect with `status` turns a POST into a GET without the body: a 301, 302 or 303,
// as libcurl goes on from them.
bool turnsPostIntoGet(long status) { return status == 301 || status == 302 || status == 303; }

// The request to send after a redirect with `status` to another origin: `request` at `target`
// without its credentials. `turnedIntoGet`: a redirect libcurl followed before made it a GET.
// Going on as a GET, it leaves the body and the body's type behind.
HttpRequest withoutCredentials(const HttpRequest& request, const std::string& target, long status, bool turnedIntoGet) {
    HttpRequest next = request;
    next.url = target;
    std::erase_if(next.headers, [](const HttpHeader& header) { return isCredentialHeader(header.name); });
    const std::string method = methodOf(request);
    if (turnedIntoGet || (method == "POST" && turnsPostIntoGet(status)) ||
        (status == 303 && method != "GET" && method != "HEAD")) {
        next.method = "GET";
        next.body.clear();
        std::erase_if(next.headers, [](const HttpHeader& header) { return equalsIgnoringCase(header.name, "Content-Type"); });
    }
    return next;
}

std::string trimmed(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

// A limit of the request that ended the exchange.
enum class Overrun { none, pastDeadline, headLate, stalled, idle };

// Everything the libcurl callbacks of one exchange share.
struct Exchange {
    CURL* easy = nullptr;
    const HttpRequest* request = nullptr;
    const std::stop_token* shutdown = nullptr;
    const HttpClient::HeadHandler* onHead = nullptr;
    const HttpClient::ChunkHandler* onChunk = nullptr;
    bool keepBody = false;
    // The most body read; none for no limit.
    std::optional<std::size_t> bodyLimit;

    HttpResponse response;
    bool headDelivered = false;
    bool stoppedByCaller = false;
    // Body bytes taken so far, whether the declared length was looked at, and whether the
    // answer went past the limit.
    std::uint64_t bodyBytes = 0;
    bool lengthChecked = false;
    bool overLimit = false;
    bool cancelled = false;
    std::exception_ptr handlerError;
    // A redirect the client will not follow, with its target.
    std::optional<std::string> refusedRedirect;
    // The origin the request's credentials are for; none when it carries none.
    std::optional<std::string> credentialOrigin;
    // A redirect to another origin than `credentialOrigin`, which libcurl is not left to follow
    // with the credentials: the absolute target and the redirect's status.
    std::optional<std::string> crossOriginRedirect;
    long crossOriginStatus = 0;
    // Whether a redirect libcurl followed turned the POST into a GET.
    bool turnedIntoGet = false;
    // Bytes received, header lines and body alike, for the minimum rate.
    std::uint64_t receivedBytes = 0;
    // Whether the head of the final answer has arrived (its blank line, or the first body byte).
    bool headComplete = false;
    // When the request began: a request that goes on at another origin keeps its first start.
    const Clock::time_point started;
    Clock::time_point lastActivity = started;
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    // The minimum rate is judged over whole windows from the start of the exchange: the bytes of
    // each window, header lines included, against its length. A server that keeps the head
    // coming a line at a time is as slow as one that trickles its body.
    Clock::time_point windowStart = started;
    std::uint64_t windowBytes = 0;
    // When libcurl's current turn (one curl_multi_perform) began.
    Clock::time_point turnStarted = started;
    // The limit that ended the exchange, if one did.
    Overrun overrun = Overrun::none;
    // Set once the transfer is over: what libcurl calls while it takes the transfer down no
    // longer changes the outcome.
    bool over = false;

    explicit Exchange(Clock::time_point start) : started(start) {}

    bool cancelRequested() const {
        return request->cancel.stop_requested() || shutdown->stop_requested();
    }

    // Judges the request's limits at `now`; answers whether one ended the exchange. Called between
    // libcurl's turns and from every callback (`withinTurn`), because one turn of libcurl goes on
    // for as long as data keeps arriving: a server that sends in tiny pieces to a busy receiver
    // would otherwise hold the transfer in a single turn past every limit. Within a turn the rate
    // is judged only once the turn itself has lasted a window: what arrived while this process
    // waited for the CPU still lies unread in the socket, and the first callback after such a
    // wait must not count it as missing.
    bool judge(Clock::time_point now, bool withinTurn) {
        if (overrun != Overrun::none) return true;
        if (request->deadline.count() > 0 && now - started >= request->deadline) {
            overrun = Overrun::pastDeadline;
        } else if (request->headDeadline.count() > 0 && !headComplete && now - started >= request->headDeadline) {
            overrun = Overrun::headLate;
        } else if (request->minimumBytesPerSecond > 0 && now - windowStart >= window() &&
                   (!withinTurn || now - turnStarted >= window())) {
            const double seconds = std::chrono::duration<double>(now - windowStart).count();
            if (static_cast<double>(receivedBytes - windowBytes) < seconds * static_cast<double>(request->minimumBytesPerSecond)) {
                overrun = Overrun::stalled;
            } else {
                windowStart = now;
                windowBytes = receivedBytes;
            }
        }
        if (overrun == Overrun::none && now - lastActivity >= request->timeout) overrun = Overrun::idle;
        return overrun != Overrun::none;
    }

    std::chrono::milliseconds window() const { return std::max(request->stallWindow, std::chrono::milliseconds(1)); }

    // Answers false when the caller does not want the body.
    bool deliverHead() {
        if (headDelivered) return true;
        headDelivered = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        response.status = static_cast<int>(status);
        if (onHead && *onHead) {
            try {
                if (!(*onHead)(response)) {
                    stoppedByCaller = true;
                    return false;
                }
            } catch (...) {
                handlerError = std::current_exception();
                return false;
            }
        }
        return true;
    }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (exchange->over) return line.size();
    const auto now = Clock::now();
    exchange->lastActivity = now;
    exchange->receivedBytes += line.size();
    if (exchange->judge(now, true)) return 0;
    if (line == "\r\n" || line == "\n") {
        // The end of a head: the final one unless an interim answer or a redirect follows.
        long status = 0;
        curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 100 || status >= 400 || (status >= 200 && status < 300)) exchange->headComplete = true;
        return line.size();
    }
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response begins (after a redirect or an interim answer).
        exchange->response.headers.clear();
        return line.size();
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::string value = trimmed(line.substr(colon + 1));
        if (equalsIgnoringCase(name, "Location")) {
            // Checked before libcurl follows it, so a refused target is never contacted.
            long status = 0;
            curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
            char* current = nullptr;
            curl_easy_getinfo(exchange->easy, CURLINFO_EFFECTIVE_URL, &current);
            if (status >= 300 && status < 400 && !redirectAllowed(current, value)) {
                exchange->refusedRedirect = value;
                return 0;
            }
            // Credentials go to no other origin: the client goes there itself, without them. (A
            // target that does not parse was refused above.)
            if (status >= 300 && status < 400 && exchange->credentialOrigin) {
                const auto target = urlParts(value, current);
                if (target && target->origin() != *exchange->credentialOrigin) {
                    exchange->crossOriginRedirect = target->url;
                    exchange->crossOriginStatus = status;
                    return 0;
                }
            }
            if (turnsPostIntoGet(status) && methodOf(*exchange->request) == "POST") exchange->turnedIntoGet = true;
        }
        exchange->response.headers.push_back({std::move(name), std::move(value)});
    }
    return line.size();
}

size_t onBodyBytes(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::string_view bytes(data, size * count);
    if (exchange->over) return 0;
    const auto now = Clock::now();
    exchange->lastActivity = now;
    exchange->receivedBytes += bytes.size();
    exchange->headComplete = true;
    if (exchange->judge(now, true)) return 0;
    if (!exchange->deliverHead()) return 0;
    if (!exchange->lengthChecked) {
        // A kept body whose declared length is past the limit ends the exchange before any of it
        // is taken (a streamed one hands on what arrives up to the limit); a length within it is
        // reserved at once, so the kept body is never copied as it grows.
        exchange->lengthChecked = true;
        curl_off_t declared = -1;
        curl_easy_getinfo(exchange->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        if (exchange->keepBody && declared > 0 && exchange->bodyLimit &&
            static_cast<std::uint64_t>(declared) > *exchange->bodyLimit) {
            exchange->overLimit = true;
            return 0;
        }
        if (declared > 0 && exchange->keepBody) exchange->response.body.reserve(static_cast<std::size_t>(declared));
    }
    if (exchange->bodyLimit && bytes.size() > *exchange->bodyLimit - exchange->bodyBytes) {
        exchange->overLimit = true;
        return 0;
    }
    exchange->bodyBytes += bytes.size();
    if (exchange->keepBody) exchange->response.body.append(bytes);
    if (exchange->onChunk && *exchange->onChunk) {
        try {
            if (!(*exchange->onChunk)(bytes)) {
                exchange->stoppedByCaller = true;
                return 0;
            }
        } catch (...) {
            exchange->handlerError = std::current_exception();
            return 0;
        }
    }
    return bytes.size();
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* exchange = static_cast<Exchange*>(user);
    if (exchange->over) return 0;
    if (exchange->cancelRequested()) {
        exchange->cancelled = true;
        return 1;
    }
    const auto now = Clock::now();
    if (downloaded != exchange->lastDown || uploaded != exchange->lastUp) {
        exchange->lastDown = downloaded;
        exchange->lastUp = uploaded;
        exchange->lastActivity = now;
    }
    return exchange->judge(now, true) ? 1 : 0;
}

struct EasyHandle {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    bool added = false;
    ~EasyHandle() { close(); }
    // Takes the transfer down and frees the handles. With CURLOPT_QUICK_EXIT set, a name lookup
    // still running is left to end on its own thread instead of being waited for.
    void close() {
        if (added) curl_multi_remove_handle(multi, easy);
        added = false;
        if (multi) curl_multi_cleanup(multi);
        multi = nullptr;
        if (easy) curl_easy_cleanup(easy);
        easy = nullptr;
        curl_slist_free_all(headers);
        headers = nullptr;
    }
};

// "; the request took 8.01 s": how long the caller really waited, stated in every failure, so a
// log line such as "Resolving timed out after 8000 milliseconds" is never all that is known.
std::string tookText(Clock::time_point started) {
    char text[64];
    std::snprintf(text, sizeof text, "; the request took %.2f s", std::chrono::duration<double>(Clock::now() - started).count());
    return text;
}

}  // namespace

HttpClient::HttpClient(std::size_t backgroundThreads) : threadCount_(std::max<std::size_t>(1, backgroundThreads)) {
    initialiseCurlOnce();
}

HttpClient::~HttpClient() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    shutdown_.request_stop();
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

HttpClient& HttpClient::shared() {
    static HttpClient client;
    return client;
}

HttpResponse HttpClient::send(const HttpRequest& request) {
    return perform(request, {}, {}, true, request.maxBodyBytes.value_or(kMaxKeptBodyBytes), Clock::now(), kMaxRedirects);
}

HttpResponse HttpClient::streamBody(const HttpRequest& request, const HeadHandler& onHead,
                                    const ChunkHandler& onChunk) {
    return perform(request, onHead, onChunk, false, request.maxBodyBytes, Clock::now(), kMaxRedirects);
}

HttpResponse HttpClient::streamLines(const HttpRequest& request, const HeadHandler& onHead,
                                     const LineHandler& onLine) {
    // The start of a line whose break has not arrived yet. Only new bytes are
    // searched for breaks, so a long line costs its length once, not once per piece.
    std::string pending;
    const std::size_t maxLine = request.maxLineBytes.value_or(kMaxLineBytes);
    bool stopped = false;
    std::optional<std::string> overLimit;
    auto emit = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!onLine(line)) stopped = true;
        return !stopped;
    };
    auto lineTooLong = [&] {
        overLimit = "a line longer than " + std::to_string(maxLine) + " bytes from " + request.url;
        return false;
    };
    ChunkHandler splitter = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            const auto end = bytes.find('\n');
            // The limit counts the line without its break; "\r" may still be part of it.
            if (end == std::string_view::npos) {
                if (pending.size() + bytes.size() > maxLine + 1) return lineTooLong();
                pending.append(bytes);
                break;
            }
            const bool carriageReturn = end > 0 ? bytes[end - 1] == '\r' : (!pending.empty() && pending.back() == '\r');
            if (pending.size() + end - (carriageReturn ? 1 : 0) > maxLine) return lineTooLong();
            std::string_view line = bytes.substr(0, end);
            if (!pending.empty()) {
                pending.append(line);
                line = pending;
            }
            if (!emit(line)) return false;
            pending.clear();
            bytes.remove_prefix(end + 1);
        }
        return true;
    };
    // The whole body is bounded where it arrives, the same as for send.
    HttpResponse head = perform(request, onHead, splitter, false, request.maxBodyBytes.value_or(kMaxLinesBodyBytes),
                                Clock::now(), kMaxRedirects);
    if (overLimit) throw HttpError(HttpError::Kind::tooLarge, "the answer ended: " + *overLimit);
    if (!stopped && !pending.empty()) emit(pending);
    return head;
}

HttpResponse HttpClient::perform(const HttpRequest& request, const HeadHandler& onHead,
                                 const ChunkHandler& onChunk, bool keepBody, std::optional<std::size_t> bodyLimit,
                                 std::chrono::steady_clock::time_point started, long redirectsLeft) {
    const bool plainHttp = checkUrl(request.url);
    std::string method = methodOf(request);
    if (method.find_first_of(" \t\r\n") != std::string::npos) {
        throw HttpError(HttpError::Kind::invalidRequest, "not a valid method: " + request.method);
    }
    for (const auto& header : request.headers) {
        if (header.name.empty() || header.name.find_first_of(":\r\n") != std::string::npos ||
            header.value.find_first_of("\r\n") != std::string::npos) {
            throw HttpError(HttpError::Kind::invalidRequest, "not a valid header: " + header.name);
        }
    }

    // Everything the transfer's callbacks touch is declared before the handle, so it is still
    // alive while the handle's destructor takes the transfer off the multi handle (which may
    // call the progress callback once more).
    std::stop_token shutdown = shutdown_.get_token();
    Exchange exchange(started);
    exchange.request = &request;
    if (std::any_of(request.headers.begin(), request.headers.end(),
                    [](const HttpHeader& header) { return isCredentialHeader(header.name); })) {
        exchange.credentialOrigin = urlParts(request.url)->origin();
    }
    exchange.shutdown = &shutdown;
    exchange.onHead = &onHead;
    exchange.onChunk = &onChunk;
    exchange.keepBody = keepBody;
    exchange.bodyLimit = bodyLimit;
    char errorText[CURL_ERROR_SIZE] = {};

    EasyHandle handle;
    if (!handle.easy || !handle.multi) throw HttpError(HttpError::Kind::transport, "libcurl could not start");
    CURL* easy = handle.easy;
    exchange.easy = easy;

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // libcurl resolves names on a thread of its own and, when a transfer is taken down during a
    // lookup, by default waits for that thread: a name server that never answers would hold the
    // caller for its resolver's whole timeout (30 s and more), far past the request's limits.
    // With this the lookup is left to end on its own and the request ends at its limit.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, plainHttp ? "http,https" : "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, redirectsLeft);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, plainHttp ? "http,https" : "https");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.timeout.count())));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBodyBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);

    const bool hasBody = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method != "POST") {
        // A POST is libcurl's own (its body below makes it one), so that a 301, 302 or 303 goes on
        // as a GET without the body; a custom "POST" would go on as a bodiless "POST", which a
        // server waits on for the body it announces none of.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (hasBody && method != "GET" && method != "HEAD") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }

    // The caller's headers as given; libcurl's own defaults are switched off.
    for (const auto& header : request.headers) {
        std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        handle.headers = curl_slist_append(handle.headers, line.c_str());
    }
    for (const char* name : {"Accept", "Expect", "Content-Type"}) {
        if (!hasHeader(request, name)) handle.headers = curl_slist_append(handle.headers, (std::string(name) + ":").c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handle.headers);

    curl_multi_add_handle(handle.multi, easy);
    handle.added = true;

    int running = 1;
    while (running) {
        exchange.turnStarted = Clock::now();
        if (curl_multi_perform(handle.multi, &running) != CURLM_OK) break;
        if (!running) break;
        if (exchange.cancelRequested()) {
            exchange.cancelled = true;
            break;
        }
        const auto now = Clock::now();
        if (exchange.judge(now, false)) break;
        const auto idle = now - exchange.lastActivity;
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout - idle);
        int wait = static_cast<int>(std::clamp<long long>(remaining.count(), 1, 50));
        // The wait ends no later than a deadline still ahead, `limit` after the start.
        const auto wakeBy = [&](std::chrono::milliseconds limit) {
            const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(limit - (now - exchange.started));
            wait = static_cast<int>(std::clamp<long long>(until.count(), 1, wait));
        };
        if (request.headDeadline.count() > 0 && !exchange.headComplete) wakeBy(request.headDeadline);
        if (request.deadline.count() > 0) wakeBy(request.deadline);
        curl_multi_poll(handle.multi, nullptr, 0, wait, nullptr);
    }

    CURLcode code = CURLE_OK;
    bool finished = false;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(handle.multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            code = message->data.result;
            finished = true;
        }
    }
    // An answer without a body gets its head to the caller here, while the handle still tells it.
    if (finished && code == CURLE_OK && !exchange.handlerError && !exchange.refusedRedirect && !exchange.overLimit &&
        !exchange.stoppedByCaller && !exchange.cancelled && exchange.overrun == Overrun::none) {
        exchange.deliverHead();
    }
    long redirectsFollowed = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirectsFollowed);
    // Taken down here, before the outcome is told, so that the time a failure states includes it.
    exchange.over = true;
    handle.close();

    if (exchange.handlerError) std::rethrow_exception(exchange.handlerError);
    if (exchange.refusedRedirect) {
        throw HttpError(HttpError::Kind::refused, "a redirect to " + *exchange.refusedRedirect + " was not followed (" +
                                                      request.url + ")" + tookText(exchange.started));
    }
    if (exchange.crossOriginRedirect && !exchange.cancelled && exchange.overrun == Overrun::none) {
        if (request.credentialRedirect == CredentialRedirect::refuse) {
            throw HttpError(HttpError::Kind::refused,
                            "a redirect to " + *exchange.crossOriginRedirect + " was not followed: the request's credentials are only sent to " +
                                *exchange.credentialOrigin + " (" + request.url + ")" + tookText(exchange.started));
        }
        const long left = redirectsLeft - redirectsFollowed - 1;
        if (left < 0) {
            throw HttpError(HttpError::Kind::transport, "more than " + std::to_string(kMaxRedirects) + " redirects (" +
                                                            request.url + ")" + tookText(exchange.started));
        }
        // Without credentials, so no further redirect is held back.
        return perform(withoutCredentials(request, *exchange.crossOriginRedirect, exchange.crossOriginStatus,
                                          exchange.turnedIntoGet),
                       onHead, onChunk, keepBody, bodyLimit, exchange.started, left);
    }
    if (exchange.overLimit) {
        throw HttpError(HttpError::Kind::tooLarge, "the answer ended: more than " + std::to_string(*bodyLimit) +
                                                       " bytes from " + request.url + tookText(exchange.started));
    }
    if (exchange.stoppedByCaller) return exchange.response;
    switch (exchange.overrun) {
    case Overrun::pastDeadline:
        throw HttpError(HttpError::Kind::timeout, "the answer did not end within " + std::to_string(request.deadline.count()) +
                                                      " ms: " + request.url + tookText(exchange.started));
    case Overrun::headLate:
        throw HttpError(HttpError::Kind::stalled, "the head of the answer did not arrive within " +
                                                      std::to_string(request.headDeadline.count()) + " ms: " + request.url +
                                                      tookText(exchange.started));
    case Overrun::stalled:
        throw HttpError(HttpError::Kind::stalled, "the transfer stayed below " +
                                                      std::to_string(request.minimumBytesPerSecond) +
                                                      " bytes per second: " + request.url + tookText(exchange.started));
    case Overrun::idle:
        throw HttpError(HttpError::Kind::timeout, "no answer within " + std::to_string(request.timeout.count()) + " ms from " +
                                                      request.url + tookText(exchange.started));
    case Overrun::none:
        break;
    }
    if (exchange.cancelled || code == CURLE_ABORTED_BY_CALLBACK) {
        throw HttpError(HttpError::Kind::cancelled, "request cancelled: " + request.url + tookText(exchange.started));
    }
    if (!finished) {
        throw HttpError(HttpError::Kind::transport, "the transfer stopped: " + request.url + tookText(exchange.started));
    }
    if (code != CURLE_OK) {
        std::string detail = errorText[0] ? errorText : curl_easy_strerror(code);
        auto kind = code == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::timeout
                    : (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT)
                        ? HttpError::Kind::invalidRequest
                    : (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_ISSUER_ERROR)
                        ? HttpError::Kind::certificate
                        : HttpError::Kind::transport;
        throw HttpError(kind, detail + " (" + request.url + ")" + tookText(exchange.started));
    }
    return exchange.response;
}

void HttpClient::post(HttpRequest request, std::function<void(const Result&)> done) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(Job{std::move(request), std::move(done)});
    startWorkersLocked();
    wake_.notify_one();
}

void HttpClient::startWorkersLocked() {
    while (workers_.size() < threadCount_) workers_.emplace_back([this] { workerLoop(); });
}

void HttpClient::workerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        std::optional<Result> result;
        try {
            result.emplace(perform(job.request, {}, {}, true, job.request.maxBodyBytes.value_or(kMaxKeptBodyBytes),
                                   Clock::now(), kMaxRedirects));
        } catch (const HttpError& error) {
            result.emplace(error);
        } catch (const std::exception& error) {
            result.emplace(HttpError(HttpError::Kind::transport, error.what()));
        }
        if (job.done) {
            try {
                job.done(*result);
            } catch (...) {
                // A completion handler's failure stays with it.
            }
        }
    }
}

}  // namespace tandro
