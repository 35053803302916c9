#pragma once

#include <stdexcept>
#include <string>

namespace tandro {

// A request that got no complete answer. An answer with an error status is not
// an HttpError: callers read the status themselves.
class HttpError : public std::runtime_error {
public:
    enum class Kind {
        invalidRequest,  // the URL or method cannot be used
        transport,       // no connection, a broken connection, a TLS failure other than the certificate's
        timeout,         // nothing arrived within the request's timeout, or it did not end by its deadline
        cancelled,       // the request's stop token was triggered or the client shut down
        tooLarge,        // the answer went past a size limit of the client
        stalled,         // the answer came slower than the request's minimum rate, or its head too late
        refused,         // a redirect to a place the client does not go (plain http off this machine,
                         // another origin for a request whose credentials refuse to be dropped)
        certificate,     // the server's TLS certificate could not be verified: expired or not yet valid (the
                         // clock far off), from an issuer this machine does not trust (a network that
                         // intercepts TLS), or made out to another name
    };

    HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

}  // namespace tandro
