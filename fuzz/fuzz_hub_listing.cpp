// The model hub's file list of a repository, from the network: refused with HubError or read
// into files, each with a size within the listed bound and digests of their own length, or
// marked unreadable.
#include "platform/model_hub/hub_api.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        for (const auto& file : tandro::HubApi::parseListing(body, "org/model", {"*"})) {
            if (file.unreadable) continue;
            if (file.size && (*file.size < 0 || *file.size > tandro::HubApi::kMaxListedFileSize)) std::abort();
            if (file.sha256 && file.sha256->size() != 64) std::abort();
            if (file.gitBlobId && file.gitBlobId->size() != 40) std::abort();
        }
    } catch (const tandro::HubError&) {
    }
    return 0;
}
