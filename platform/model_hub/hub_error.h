#pragma once

#include <stdexcept>
#include <string>

namespace tandro {

// Why the model hub could not answer: its own refusal (status), an unusable answer, a name that
// would leave the local repository folder, a local file that could not be written, too little free
// space for a download, a downloaded file that does not match the listing (its size, SHA-256 or
// git blob id), or files that arrived as listed but cannot be used (a checkpoint that does not
// convert, a tokenizer that does not parse). Transport failures of the connection itself reach
// callers as HttpError.
class HubError : public std::runtime_error {
public:
    enum class Kind {
        httpStatus,
        invalidResponse,
        unsafePath,
        fileWrite,
        insufficientSpace,
        checksumMismatch,
        unusable,
        // The listing gives a file without its size or without any digest: it cannot be checked,
        // so it is not fetched.
        unverifiable,
    };

    HubError(Kind kind, const std::string& message, int status = 0)
        : std::runtime_error(message), kind_(kind), status_(status) {}

    Kind kind() const { return kind_; }
    // The HTTP status for httpStatus, 0 otherwise.
    int status() const { return status_; }

private:
    Kind kind_;
    int status_;
};

}  // namespace tandro
