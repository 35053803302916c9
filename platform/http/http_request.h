#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tandro {

// One header line, sent and received with its name spelled exactly as given.
struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

// Whether a header carries a credential: "Authorization", "Proxy-Authorization", "Cookie", or a
// name holding "key", "token", "secret" or "password" (such as "x-api-key"), in any case. The
// client sends these only to the origin (scheme, host and port) of the request's own URL.
bool isCredentialHeader(std::string_view name);

// What a redirect to another origin does to a request that carries credentials; they never go
// there.
enum class CredentialRedirect {
    // Followed without them (a download the hub hands on to its file store).
    drop,
    // Not followed: the request fails with HttpError::Kind::refused, naming the target (a service
    // that does not move, where an answer without the credentials would only mislead).
    refuse,
};

// One HTTP request. Only the headers listed here are sent, in this order and
// with the names' case kept, besides what the protocol itself needs ("Host",
// "Content-Length"); the client adds no "Accept", "Content-Type", "Expect" or
// "User-Agent" of its own.
struct HttpRequest {
    std::string method = "GET";
    // An absolute https URL; plain http is accepted only for this machine
    // (localhost, 127.0.0.0/8, ::1).
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    // The request fails with a timeout when nothing arrives for this long: while
    // connecting, while waiting for the answer, and between two pieces of a body.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // A transfer that brings fewer than this many bytes per second (header lines and body
    // alike) over any whole `stallWindow`, counted from the start of the exchange, fails with
    // HttpError::Kind::stalled, however steadily it trickles. 0: no floor.
    std::size_t minimumBytesPerSecond = 0;
    std::chrono::milliseconds stallWindow{std::chrono::seconds(30)};
    // The status and header lines of the final answer (after redirects) must all have arrived
    // this long after the request starts, else it fails with HttpError::Kind::stalled, however
    // steadily header lines keep coming. 0: no deadline.
    std::chrono::milliseconds headDeadline{0};
    // The whole exchange (connecting, the head and the last byte of the body) must have ended
    // this long after the request starts, else it fails with HttpError::Kind::timeout, however
    // steadily the answer keeps coming. 0: no deadline.
    std::chrono::milliseconds deadline{0};
    // Requesting a stop ends the request with HttpError::Kind::cancelled.
    std::stop_token cancel;
    // The most body the client reads of the answer. An answer past it ends the exchange with
    // HttpError::Kind::tooLarge as soon as the bytes that arrived go past it (for a body the
    // client keeps, at once when its Content-Length says so), so nothing beyond is read or held. Unset: the client's
    // limit for the call (HttpClient::kMaxKeptBodyBytes for `send` and `post`,
    // HttpClient::kMaxLinesBodyBytes for `streamLines`, none for `streamBody`).
    std::optional<std::size_t> maxBodyBytes;
    // The longest line `streamLines` delivers, without its break; unset: HttpClient::kMaxLineBytes.
    std::optional<std::size_t> maxLineBytes;
    // A redirect to another origin drops the credential headers (isCredentialHeader) or fails.
    // Followed without them, a 303, and a 301 or 302 of a POST, go on as a GET without the body.
    CredentialRedirect credentialRedirect = CredentialRedirect::drop;

    static HttpRequest post(std::string url, std::vector<HttpHeader> headers, std::string body,
                            std::chrono::milliseconds timeout) {
        HttpRequest request;
        request.method = "POST";
        request.url = std::move(url);
        request.headers = std::move(headers);
        request.body = std::move(body);
        request.timeout = timeout;
        return request;
    }
};

}  // namespace tandro
