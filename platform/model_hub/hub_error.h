#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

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

    // What a volume has and what an install needs of it, in bytes, where known.
    struct DiskSpace {
        std::optional<std::uintmax_t> needed;
        std::optional<std::uintmax_t> available;
    };

    HubError(Kind kind, const std::string& message, int status = 0)
        : std::runtime_error(message), kind_(kind), status_(status) {}
    // A local file that could not be written (fileWrite), with the system's reason (no space,
    // no permission, a read-only file system, ...) when it is known.
    HubError(Kind kind, const std::string& message, std::error_code cause, DiskSpace space = {})
        : std::runtime_error(message), kind_(kind), status_(0), cause_(cause), space_(space) {}

    Kind kind() const { return kind_; }
    // The HTTP status for httpStatus, 0 otherwise.
    int status() const { return status_; }
    // Why a local file could not be written; empty when not known.
    std::error_code cause() const { return cause_; }
    // The space needed and free on the volume, for insufficientSpace and for a write that found
    // the volume full, where known.
    const DiskSpace& space() const { return space_; }

private:
    Kind kind_;
    int status_;
    std::error_code cause_;
    DiskSpace space_;
};

}  // namespace tandro
